#!/usr/bin/python3
"""Measures the MRZ reader on picture sets: reads every picture through
`zv_mrz_read_tool` with a bundle's engine archive, on one core, and prints
per type and level the exact-MRZ rate, how often nothing came back, the
accepted readings that are wrong, and the median and 90th-percentile time
of one picture (processor time of its decoding and reading, on one core).

    measure_mrz.py [--bundle mrzcore.zip] [--tool zv_mrz_read_tool]
                   [--types all] [--by mode] [--fails] <set>...

A set is a folder with manifest.tsv (render_documents.py --measure or
--accuracy) or with expected.json (a folder of real pictures: each file's
"mrz" lines, null where nothing may be returned; one line per picture is
printed too). `--ocr tesseract` reads the same pictures with Tesseract
instead (see tesseract_mrz.py) and scores them the same way.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_BUILD = os.path.join(ROOT, "build", "h_meas_rel")


def load_set(folder):
    """[(picture path, type, expected lines or None, level, conditions)]."""
    items = []
    manifest = os.path.join(folder, "manifest.tsv")
    if os.path.exists(manifest):
        for row in open(manifest):
            parts = row.rstrip("\n").split("\t")
            if len(parts) < 3:
                continue
            level = parts[3] if len(parts) > 3 else os.path.basename(folder.rstrip("/"))
            cond = dict(kv.split("=", 1) for kv in parts[4].split()) if len(parts) > 4 else {}
            items.append((os.path.join(folder, parts[0]), parts[1], parts[2].split("|"), level,
                          cond))
        return items
    expected = json.load(open(os.path.join(folder, "expected.json")))
    for name, e in sorted(expected.items()):
        kind = e["kind"].split(" ")[0] if e["mrz"] else "none"
        kind = {"MRV-A": "MRVA", "MRV-B": "MRVB", "French": "FRID"}.get(kind, kind)
        items.append((os.path.join(folder, name), kind, e["mrz"], "real", {"real": "1"}))
    return items


def read_engine(args, paths):
    """name -> (lines or None, accepted, ms, raw text)."""
    cmd = [args.tool, "--types", args.types, args.bundle] + paths
    if args.cpu is not None:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    got = {}
    for row in out.splitlines():
        parts = row.split("\t")
        if len(parts) < 5:
            continue
        words = parts[2].split(" ")
        ms = float(parts[4] if args.time == "cpu" else parts[3])
        if words[0].endswith(("+", "-")):
            got[parts[0]] = (words[1:], words[0].endswith("+"), ms, parts[2])
        else:
            got[parts[0]] = (None, False, ms, parts[2])
    return got


def percentile(values, q):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sets", nargs="+")
    ap.add_argument("--bundle", default=os.path.join(DEFAULT_BUILD, "bundles", "mrz", "mrzcore.zip"))
    ap.add_argument("--tool", default=os.path.join(DEFAULT_BUILD, "tools", "train", "zv_mrz_read_tool"))
    ap.add_argument("--types", default="all",
                    help="types the engine looks for: all (every one the bundle lists) or "
                         "a list such as td3,td1,td2")
    ap.add_argument("--cpu", type=int, default=2, help="the core to run on (-1: any)")
    ap.add_argument("--time", default="cpu", choices=["cpu", "wall"],
                    help="processor time (default: fair on a busy machine) or clock time")
    ap.add_argument("--by", default="", help="also split by a condition: mode, q, ...")
    ap.add_argument("--fails", action="store_true", help="list the pictures not read exactly")
    ap.add_argument("--ocr", default="engine", choices=["engine", "tesseract"])
    args = ap.parse_args()
    if args.cpu is not None and args.cpu < 0:
        args.cpu = None

    items = []
    for folder in args.sets:
        items += load_set(folder)
    if args.ocr == "engine":
        got = read_engine(args, [p for p, *_ in items])
    else:
        sys.path.insert(0, HERE)
        import tesseract_mrz
        got = tesseract_mrz.read_all(items, args.cpu)

    Row = collections.namedtuple("Row", "n exact none wrong_acc wrong_rej ms")
    table = collections.defaultdict(lambda: Row(0, 0, 0, 0, 0, []))
    fails = []
    for path, kind, lines, level, cond in items:
        lines_got, accepted, ms, raw = got.get(path, (None, False, float("nan"), "missing"))
        keys = [(kind, level), ("all", level)]
        if args.by and args.by in cond:
            keys.append((kind, f"{level} {args.by}={cond[args.by]}"))
        exact = lines_got == lines if lines else lines_got is None
        none = lines_got is None
        wrong = lines_got is not None and not exact
        for k in keys:
            r = table[k]
            r.ms.append(ms)
            table[k] = Row(r.n + 1, r.exact + exact, r.none + none, r.wrong_acc + (wrong and accepted),
                           r.wrong_rej + (wrong and not accepted), r.ms)
        if level == "real":
            verdict = ("exact" if exact else "ACCEPTED BUT WRONG" if wrong and accepted
                       else "wrong (not accepted)" if wrong else "nothing returned")
            print(f"{os.path.basename(path):30s} {kind:6s} {verdict:22s} {ms:7.1f} ms  {raw}")
        elif not exact:
            fails.append(f"{path}\t{kind}\t{level}\t{' '.join(f'{k}={v}' for k, v in cond.items())}"
                         f"\t{'ACCEPTED ' if accepted and wrong else ''}{raw}")
    if args.fails:
        print("\n".join(fails))
    print(f"{'type':6s} {'level':18s} {'n':>4s} {'exact%':>7s} {'none%':>6s} {'acc-wrong':>9s}"
          f" {'rej-wrong':>9s} {'med ms':>7s} {'p90 ms':>7s}")
    order = {"clean": 0, "mild": 1, "hard": 2, "real": 3}
    for (kind, level), r in sorted(table.items(),
                                   key=lambda kv: (kv[0][0] == "all", kv[0][0],
                                                   order.get(kv[0][1].split(" ")[0], 9), kv[0][1])):
        print(f"{kind:6s} {level:18s} {r.n:4d} {100.0 * r.exact / r.n:7.1f} {100.0 * r.none / r.n:6.1f}"
              f" {r.wrong_acc:9d} {r.wrong_rej:9d} {percentile(r.ms, 0.5):7.1f}"
              f" {percentile(r.ms, 0.9):7.1f}")


if __name__ == "__main__":
    main()
