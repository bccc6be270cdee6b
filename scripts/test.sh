#!/usr/bin/env bash
# Installs what is needed, builds, runs every test, compile-checks the
# Windows layer with mingw-w64 and the lock order with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/check_win32.sh
bash scripts/check_locks.sh
cd build
ctest -j"$(nproc)" --output-on-failure --timeout 600
