#!/usr/bin/python3
"""Scores `zv_mrz_read_tool` output against an accuracy set's manifest:
the exact-MRZ rate per type and overall.

    zv_mrz_read_tool mrzcore.zip set/*.png > reads.txt
    score_reads.py set/manifest.tsv reads.txt
"""
import collections
import os
import sys


def main():
    manifest, reads = sys.argv[1], sys.argv[2]
    expected = {}
    for row in open(manifest):
        name, kind, lines = row.rstrip("\n").split("\t")
        expected[name] = (kind, lines.split("|"))
    got = {}
    for row in open(reads):
        parts = row.rstrip("\n").split("\t")
        if len(parts) < 3:
            continue
        words = parts[2].split(" ")
        got[os.path.basename(parts[0])] = words[1:] if words[0].endswith(("+", "-")) else None
    total, right = collections.Counter(), collections.Counter()
    for name, (kind, lines) in expected.items():
        total[kind] += 1
        right[kind] += got.get(name) == lines
    for kind in sorted(total):
        print(f"{kind}: {100.0 * right[kind] / total[kind]:.1f} % ({right[kind]}/{total[kind]})")
    print(f"all: {100.0 * sum(right.values()) / sum(total.values()):.1f} %")


if __name__ == "__main__":
    main()
