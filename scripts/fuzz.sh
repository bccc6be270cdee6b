#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang and libFuzzer into
# build-fuzz/ (the whole tree under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one target, or each in turn, for
# SECONDS (default 600):
#   scripts/fuzz.sh [TARGET] [SECONDS]        e.g. scripts/fuzz.sh fuzz_csv 60
# New corpus entries gather in build-fuzz/corpus/<name>/ (seeded from
# tests/fixtures/fuzz/<name>/), crash, time-out and out-of-memory inputs in
# build-fuzz/artifacts/<name>/, the fuzzer's output in build-fuzz/logs/.
# FUZZ_JOBS sets the fork workers per target (default 1).
set -euo pipefail
target=${1:-all}
seconds=${2:-600}
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh --fuzz

dir=$root/build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DZP_FUZZ=ON >/dev/null
if [ "$target" = all ]; then
  mapfile -t targets < <(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
else
  targets=("$target")
fi
# Instrumented compiles take two to three times the memory.
source scripts/jobs.sh
jobs=$(zp_jobs 2048 6)
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

# Reports name their source lines.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  corpus=$dir/corpus/$name artifacts=$dir/artifacts/$name log=$dir/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$dir/logs" "$root/tests/fixtures/fuzz/$name"
  echo "== $t for ${seconds}s"
  "$dir/tests/fuzz/$t" -fork="${FUZZ_JOBS:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=1024 -malloc_limit_mb=1024 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/tests/fixtures/fuzz/$name" >"$log" 2>&1 || status=1
  grep -E '^#[0-9]+' "$log" | tail -1 || true
  found=$(find "$artifacts" -type f | wc -l)
  if (( found )); then
    echo "$found input(s) that failed in $artifacts" >&2
    status=1
  fi
done
exit "$status"
