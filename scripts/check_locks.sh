#!/usr/bin/env bash
# Compiles the folders that take the ordered locks (the sale engine's, the
# backup's, 1C's, then the database's writer lock) with clang's thread-safety
# analysis as errors, then checks that the analysis refuses
# tests/fixtures/locks/wrong_order.cpp, which takes two of them the wrong way
# round. ACQUIRED_BEFORE is checked only under -Wthread-safety-beta.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-locks
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
source scripts/jobs.sh
ZP_LOCK_JOBS=$(zp_jobs 650 6) /usr/bin/python3 - "$dir/compile_commands.json" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

FOLDERS = ("store", "sale", "maintenance", "onec", "mobile", "backoffice", "app")
CHECK = ["-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]
FIXTURE = "tests/fixtures/locks/wrong_order.cpp"
root = os.getcwd()

def argv(entry, source):
    args = shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c"):
            skip = a == "-o"
        elif a != entry["file"]:
            out.append(a)
    return out + CHECK + [source]

entries = {}
for e in json.load(open(sys.argv[1])):
    rel = os.path.relpath(e["file"], root)
    if rel.split(os.sep)[0] in FOLDERS:
        entries[rel] = e

def compile_one(rel):
    e = entries[rel]
    return rel, subprocess.run(argv(e, e["file"]), cwd=e["directory"], capture_output=True, text=True)

failed = 0
with ThreadPoolExecutor(int(os.environ["ZP_LOCK_JOBS"])) as pool:
    for rel, r in pool.map(compile_one, sorted(entries)):
        if r.returncode != 0:
            failed += 1
            sys.stderr.write(r.stderr)
if failed:
    sys.exit(f"lock check: {failed} of {len(entries)} file(s) fail")
print(f"lock check: {len(entries)} file(s) of {', '.join(FOLDERS)} checked")

# The fixture compiles with the sale engine's own flags.
e = entries["sale/zp_logic_sell.cpp"]
r = subprocess.run(argv(e, os.path.join(root, FIXTURE)), cwd=e["directory"], capture_output=True, text=True)
if r.returncode == 0 or "must be acquired before" not in r.stderr:
    sys.stderr.write(r.stderr)
    sys.exit(f"lock check: {FIXTURE} should fail on the lock order")
print(f"lock check: {FIXTURE} refused for its lock order")
PY
