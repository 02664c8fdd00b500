#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, only when some are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ ccache make
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libtomlplusplus-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 unicode-data jq dmidecode
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "instalando: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
