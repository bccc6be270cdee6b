#!/usr/bin/env bash
# Installs what is needed, builds and starts the program. The data folder is
# the folder of the executable (build/), as on a till; the screen's files go
# into build/web (copied from web/ at each start of this script).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p build/web
cp -r web/. build/web/ 2>/dev/null || true
exec ./build/zelmoplus "$@"
