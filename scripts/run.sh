#!/usr/bin/env bash
# Starts Zantor on the default simulated machine: the page's address is the first line printed;
# Chromium opens it in a window of its own when there is a display (ZANTOR_BROWSER picks another
# browser program, "none" opens nothing). Ctrl+C ends the program in order.
set -euo pipefail
build=$1
machine=$2
if [ ! -f "$machine/machine.json" ]; then
  "$build/tools/zantor-dev" machine new "$machine" >/dev/null
fi
machine=$(cd "$machine" && pwd)
echo "máquina simulada: $machine — Ctrl+C (ou: $build/tools/zantor-dev --machine $machine tray click quit)" \
  "encerra o Zantor e desfaz o que ele mudou" >&2
ZANTOR_MACHINE="$machine" exec "$build/app/main/zantor"
