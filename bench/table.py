#!/usr/bin/env python3
"""One table for every benchmark under bench/.

A benchmark calls row() for each figure it wants in the table; the line it
prints is picked up by bench/run.sh, which ends with `table.py collect FILE`
to print all the rows of the run as one Markdown table."""
import json, sys

MARK = "@@row "


def row(bench, measure, figure, target="", ok=None):
    verdict = "" if ok is None else ("met" if ok else "MISSED")
    print(MARK + json.dumps({"bench": bench, "measure": measure, "figure": figure, "target": target,
                             "verdict": verdict}), flush=True)


def collect(path):
    rows = []
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(MARK):
                rows.append(json.loads(line[len(MARK):]))
    print("| benchmark | measure | figure | target | |")
    print("|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['bench']} | {r['measure']} | {r['figure']} | {r['target']} | {r['verdict']} |")


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "collect":
    collect(sys.argv[2])
