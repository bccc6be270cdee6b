#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: quick when everything is already there.
#   --fuzz  also the libFuzzer and LLVM tools that scripts/fuzz.sh needs
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev
  libpugixml-dev libxlsxwriter-dev libfreexl-dev libmupdf-dev libicu-dev
  libharfbuzz-dev libjbig2dec0-dev libopenjp2-7-dev libgumbo-dev libmujs-dev
  libpcre2-dev libfreetype-dev libpng-dev libturbojpeg0-dev libqrencode-dev
  libcups2-dev fonts-dejavu-core fonts-noto-color-emoji fonts-symbola
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
  curl openssl ca-certificates zip unzip sqlite3 chromium
  python3 python3-openpyxl python3-xlrd python3-pdfminer python3-reportlab python3-pil
  libcairo2-dev libx11-dev libxext-dev libxfixes-dev libxtst-dev libgtk-3-dev
  cups-daemon cups-client zbar-tools zint poppler-utils librsvg2-bin
  libxml2-utils pngcheck libjpeg-turbo-progs xvfb xdotool x11-apps xclip
  imagemagick iputils-ping libreoffice-calc-nogui openbox wmctrl x11-utils
  clang-16
)
BACKPORTS=(libsqlcipher-dev sqlcipher)
# clang-16 checks the lock order and builds the fuzz targets: bookworm's
# default clang 14 cannot compile the tree.
if [ "${1:-}" = --fuzz ]; then PKGS+=(libclang-rt-16-dev llvm-16); fi

missing=()
for p in "${PKGS[@]}" "${BACKPORTS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# SQLCipher must be the backports build (4.6 on a modern SQLite).
if dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^3\.'; then
  missing+=(libsqlcipher-dev)
fi

if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

. /etc/os-release
BP=/etc/apt/sources.list.d/zelmoplus-backports.list
if [ ! -f "$BP" ] && ! grep -rqs "${VERSION_CODENAME}-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "deb http://deb.debian.org/debian ${VERSION_CODENAME}-backports main" | $SUDO tee "$BP" >/dev/null
fi
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run instead of failing at once.
APT=($SUDO apt-get -o DPkg::Lock::Timeout=900)
"${APT[@]}" update -qq
"${APT[@]}" install -y -qq --no-install-recommends "${PKGS[@]}"
"${APT[@]}" install -y -qq --no-install-recommends -t "${VERSION_CODENAME}-backports" "${BACKPORTS[@]}"
