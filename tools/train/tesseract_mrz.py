#!/usr/bin/python3
"""Reads MRZ pictures with Tesseract (Debian's tesseract-ocr 5 with its
English data), for the comparison measure_mrz.py prints beside our
reader's figures (`measure_mrz.py --ocr tesseract <set>...`). Nothing of
the product or its tests uses it.

Tesseract reads the whole picture as one block of text (page segmentation
6, LSTM engine, one thread), limited to the MRZ characters; the MRZ is the
last run of lines of one MRZ shape (3 x 30, 2 x 36 or 2 x 44 characters,
spaces removed). Its time is the processor time of the whole run, loading
the model included (about 100 ms of it). A reading counts as accepted when every check digit of
its shape holds, the way a host would filter Tesseract's output.
"""
import os
import resource
import subprocess

WHITELIST = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<"
SHAPES = ((3, 30), (2, 36), (2, 44))


def check_digit(text):
    total = 0
    for i, c in enumerate(text):
        v = int(c) if c.isdigit() else ord(c) - 55 if c.isalpha() else 0
        total += v * (7, 3, 1)[i % 3]
    return str(total % 10)


def digits_hold(lines):
    """Whether the check digits of an MRZ of this shape hold."""
    def ok(field, digit):
        return check_digit(field) == digit

    if len(lines) == 3:
        l1, l2 = lines[0], lines[1]
        comp = l1[5:30] + l2[0:7] + l2[8:15] + l2[18:29]
        return ok(l1[5:14], l1[14]) and ok(l2[0:6], l2[6]) and ok(l2[8:14], l2[14]) and \
            ok(comp, l2[29])
    l1, l2 = lines
    if len(l2) == 36 and l1.startswith("IDFRA"):
        return ok(l2[0:12], l2[12]) and ok(l2[27:33], l2[33]) and ok(l1 + l2[:35], l2[35])
    base = ok(l2[0:9], l2[9]) and ok(l2[13:19], l2[19]) and ok(l2[21:27], l2[27])
    if l1.startswith("V"):
        return base
    if len(l2) == 44:
        return base and ok(l2[0:10] + l2[13:20] + l2[21:43], l2[43])
    return base and ok(l2[0:10] + l2[13:20] + l2[21:35], l2[35])


def pick_mrz(text):
    rows = ["".join(r.split()) for r in text.splitlines()]
    rows = [r for r in rows if r]
    for i in range(len(rows) - 1, -1, -1):
        for n, length in SHAPES:
            group = rows[i - n + 1:i + 1] if i - n + 1 >= 0 else []
            if len(group) == n and all(len(r) == length for r in group):
                return group
    return None


def read_one(path, cpu):
    cmd = ["tesseract", path, "stdout", "--psm", "6", "--oem", "1", "-l", "eng",
           "-c", f"tessedit_char_whitelist={WHITELIST}"]
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    # Processor time of the run, model loading included.
    ms = 1000.0 * (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    lines = pick_mrz(out)
    if lines is None:
        return None, False, ms, "no result"
    accepted = digits_hold(lines)
    return lines, accepted, ms, ("T+ " if accepted else "T- ") + " ".join(lines)


def read_all(items, cpu):
    """path -> (lines or None, accepted, ms, raw) for measure_mrz.py."""
    return {path: read_one(path, cpu) for path, *_ in items}
