#!/usr/bin/env bash
# Syntax check of the Windows layer (it only builds on Windows), and of the
# shared code of the update run as the Windows build compiles it.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++
shopt -s nullglob
files=(platform/win32/*.cpp)
for f in "${files[@]}"; do
  $CXX -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -Iplatform/win32/include "$f"
done
echo "win32 layer: ${#files[@]} file(s) checked"

# Standard threads need the posix thread model; only the JSON headers are
# taken from the system, none of its C library.
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
ln -s /usr/include/nlohmann "$inc/nlohmann"
shared=(core/in_flight.cpp online/zp_update_run.cpp)
for f in "${shared[@]}"; do
  "$CXX-posix" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -isystem "$inc" "$f"
done
echo "update run for Windows: ${#shared[@]} file(s) checked"
