#!/usr/bin/env bash
# Starts Zantor on the default simulated machine. The desktop program does not exist yet,
# so this shows what the developer tool can tell of the machine.
set -euo pipefail
build=$1
machine=$2
dev="$build/tools/zantor-dev"
if [ ! -f "$machine/machine.json" ]; then
  "$dev" machine new "$machine"
fi
run() { echo "\$ zantor-dev --machine $machine $*"; "$dev" --machine "$machine" "$@"; echo; }
echo "A janela do Zantor ainda não existe nesta versão; eis o que o zantor-dev mostra da máquina simulada $machine."
echo
run data-dir
run reg get 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
echo "\$ zantor-dev --machine $machine engine simulate competitivo   (itens do plano)"
"$dev" --machine "$machine" engine simulate competitivo | jq -r '.items[] | "  [\(.status)] \(.label) — \(.targetLabel)"'
echo
echo "Mais comandos: $dev --help"
