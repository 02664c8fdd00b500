#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, only when some are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ ccache make universal-ctags
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libtomlplusplus-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 unicode-data jq dmidecode python3 python3-numpy
  gzip chromium fonts-inter
  libcurl4-openssl-dev libsodium-dev libssl-dev openssl minisign curl
  nsis osslsigncode libimage-exiftool-perl
  autoconf automake libtool
  xvfb x11-apps xdotool netpbm
  dnsmasq-base python3-dnspython python3-websockets
  libqrcodegencpp-dev zbar-tools librsvg2-bin
)
# Node and npm: the machine's own when present (any recent release), else Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "instalando: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's libraries and the browser-test driver, from the npm registry, as package-lock.json
# pins them; installed again only when the lock file changed.
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$root/node_modules/.zantor-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$root/package-lock.json" "$stamp"; then
  echo "instalando os pacotes npm (package-lock.json)"
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$root/package-lock.json" "$stamp"
fi
