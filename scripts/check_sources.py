#!/usr/bin/python3
"""Checks that the build names every source file and test folder.

The CMakeLists.txt files list their sources by name, so a file left out of
its list is never compiled and its tests never run, without any error. Each
.cpp or .c file must be named in the CMakeLists.txt of the nearest folder
above it that has one, and each folder with a CMakeLists.txt in that of the
folder above. Left out: the build folders, scripts/ (tools run by hand),
tests/fixtures/ (inputs of the checks) and platform/win32/ (compile-checked
by scripts/check_win32.sh, which takes every file there).
Usage: check_sources.py [ROOT]. Exits 1 and names each file or folder left out.
"""
import argparse
import os
import re
import sys

SKIP = {"scripts", os.path.join("tests", "fixtures"), os.path.join("platform", "win32")}


def named(words, rel):
    return any(w == rel or w.endswith("/" + rel) for w in words)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(ap.parse_args().root)
    faults = []
    lists = {}  # folder (relative) -> the words of its CMakeLists.txt, without comments
    for dirpath, dirs, names in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirs[:] = sorted(
            d for d in dirs
            if not d.startswith((".", "build")) and os.path.normpath(os.path.join(rel, d)) not in SKIP)
        if "CMakeLists.txt" in names:
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                lists[rel] = set(re.findall(r"[\w./+-]+", re.sub(r"#[^\n]*", "", f.read())))
        # The nearest folder above (or this one) that has a list.
        owner = rel
        while owner not in lists and owner != ".":
            owner = os.path.dirname(owner) or "."
        if owner not in lists:
            continue
        below = lambda n: os.path.relpath(os.path.join(rel, n), owner).replace(os.sep, "/")
        list_path = os.path.normpath(os.path.join(owner, "CMakeLists.txt"))
        if "CMakeLists.txt" in names and rel != ".":
            up = os.path.dirname(rel) or "."
            while up not in lists and up != ".":
                up = os.path.dirname(up) or "."
            if up in lists and not named(lists[up], os.path.relpath(rel, up).replace(os.sep, "/")):
                faults.append(f"{rel}/: not added in {os.path.normpath(os.path.join(up, 'CMakeLists.txt'))}")
        for n in sorted(names):
            if n.endswith((".cpp", ".c")) and not named(lists[owner], below(n)):
                faults.append(f"{os.path.normpath(os.path.join(rel, n))}: not named in {list_path}")
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
