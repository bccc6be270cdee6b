#!/usr/bin/env bash
# Installs what is needed, builds and starts the program. The data folder is
# the folder of the executable (build/), as on a till; the screen's files go
# into build/web (copied from web/ at each start of this script). Options go
# to the program (--port N, --data-dir DIR, --keepalive S, --no-window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p build/web
cp -r web/. build/web/ 2>/dev/null || true

# Where it serves and where its output goes: from here on the program writes
# into its log, not on this terminal.
port=18765 data=build keepalive=75
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --port) port="${args[i + 1]:-}" ;;
    --data-dir) data="${args[i + 1]:-}" ;;
    --keepalive) keepalive="${args[i + 1]:-}" ;;
  esac
done
echo "Zelmo + serves http://127.0.0.1:${port}/"
echo "Its log: $(realpath -m "$data")/zelmoplus.log"
echo "It ends ${keepalive} s after the screen falls silent (--keepalive SECONDS sets that)."
exec ./build/zelmoplus "$@"
