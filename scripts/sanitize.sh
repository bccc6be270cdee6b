#!/usr/bin/env bash
# Builds a sanitizer copy of the program and its tests into
# build-sanitize-<kind>/ and runs the whole suite in it:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, leaks included
#   thread   ThreadSanitizer
# Every process the tests start reports into <build>/sanitizer-logs; any
# report there fails the run, even from a child whose test passed.
set -euo pipefail
kind=${1:-address}
case "$kind" in
  address | thread) ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh

# Instrumented compiles and tests take two to three times the memory.
source scripts/jobs.sh
jobs=$(zp_jobs 2048)

dir=$root/build-sanitize-$kind
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_WERROR=ON -DZP_SANITIZE="$kind" >/dev/null
cmake --build "$dir" -j"$jobs"

logs=$dir/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
if [ "$kind" = address ]; then
  # A process past 2 GiB of memory is stopped with a report, as one that
  # escaped its reader's budgets would be.
  export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:hard_rss_limit_mb=2048"
  export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
else
  export TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$root/scripts/sanitize/tsan.supp:second_deadlock_stack=1"
fi

cd "$dir"
status=0
ctest -j"$jobs" --output-on-failure --timeout 1800 || status=$?
# FreeXL crashes on some damaged workbooks, which is why the .xls reader runs
# it in a process of its own; such a crash, FreeXL at the top of the stack,
# is what the damaged-file tests expect of that process.
freexl_crash() {
  grep -qE 'ERROR: (Address|Thread)Sanitizer: SEGV' "$1" && grep -m1 -E '^ +#0 ' "$1" | grep -q 'libfreexl\.so'
}
shopt -s nullglob
reports=()
for f in "$logs"/*; do
  if freexl_crash "$f"; then
    echo "FreeXL's own crash in the .xls reader, as expected: $f"
  else
    reports+=("$f")
  fi
done
if (( ${#reports[@]} )); then
  echo "Sanitizer reports (${#reports[@]}) in $logs:" >&2
  for f in "${reports[@]}"; do
    echo "== $f" >&2
    head -40 "$f" >&2
  done
  status=1
fi
exit "$status"
