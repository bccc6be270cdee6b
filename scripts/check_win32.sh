#!/usr/bin/env bash
# Syntax check of the Windows layer (it only builds on Windows).
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++
shopt -s nullglob
files=(platform/win32/*.cpp)
for f in "${files[@]}"; do
  $CXX -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -Iplatform/win32/include "$f"
done
echo "win32 layer: ${#files[@]} file(s) checked"
