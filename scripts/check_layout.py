#!/usr/bin/python3
"""Checks that every folder includes only folders on lower floors.

The floors are read from the README's "Floors:" line, so the map and the
check are one list. Usage: check_layout.py [ROOT] [--readme FILE]
Exits 1 and names each include that runs upward or sideways.
"""
import argparse
import os
import re
import sys

SKIP = {"tests", "bench", "scripts", "web", ".git", ".ci"}
SOURCES = (".h", ".cpp", ".c", ".inc")
INCLUDE = re.compile(r'\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def floors(readme):
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*Floors:\s*(.+)", line)
            if m:
                order = {}
                for i, floor in enumerate(m.group(1).strip().rstrip(".").split(";")):
                    for name in floor.split(","):
                        order[name.strip().strip("`").rstrip("/")] = i
                return order
    sys.exit(f"{readme}: no 'Floors:' line")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--readme")
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    order = floors(a.readme or os.path.join(root, "README.md"))
    faults = []
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top in SKIP or top.startswith("build") or not os.path.isdir(path):
            continue
        has_code = any(n.endswith(SOURCES) for _, _, names in os.walk(path) for n in names)
        if not has_code:
            continue
        if top not in order:
            faults.append(f"{top}/: a folder with code but no floor in the README")
            continue
        for dirpath, _, names in os.walk(path):
            for n in sorted(names):
                if not n.endswith(SOURCES):
                    continue
                file = os.path.join(dirpath, n)
                rel = os.path.relpath(file, root)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) == top or m.group(1) not in order:
                            continue
                        if order[m.group(1)] >= order[top]:
                            faults.append(f"{rel}:{no}: {top}/ includes {m.group(1)}/, not on a lower floor")
    main_cpp = os.path.join(root, "main.cpp")
    if os.path.exists(main_cpp) and "main" not in order:
        faults.append("main.cpp: no floor 'main' in the README")
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
