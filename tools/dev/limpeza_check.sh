#!/usr/bin/env bash
# zantor-dev ipc limpeza_rodar on a prepared temporary folder of a fresh simulated machine: it
# deletes exactly the entries not written for 24 hours, never a link nor what it points to.
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

"$dev" machine new "$dir/pc" >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"
temp="$dir/pc/c/Users/Gamer/AppData/Local/Temp"
desk="$dir/pc/c/Users/Gamer/Desktop"
mkdir -p "$temp/velha/sub" "$temp/mista" "$temp/nova" "$desk/fotos"
printf 'a%.0s' $(seq 1 100) >"$temp/velho.log"
echo x >"$temp/velha/sub/x.tmp"
echo y >"$temp/mista/velho.tmp"
echo z >"$temp/mista/novo.tmp"
echo w >"$temp/nova/velho.tmp"
echo n >"$temp/novo.log"
echo f >"$desk/fotos/ferias.jpg"
ln -s "$desk/fotos" "$temp/atalho"
touch -d '3 days ago' "$temp/velho.log" "$temp/velha/sub/x.tmp" "$temp/velha/sub" "$temp/velha" \
  "$temp/mista/velho.tmp" "$temp/mista" "$temp/nova/velho.tmp" "$desk/fotos/ferias.jpg"
touch -h -d '3 days ago' "$temp/atalho"

out=$("$dev" ipc limpeza_rodar) || fail "limpeza_rodar"
[ "$out" = '{"dnsOk":true,"tempArquivos":6,"tempMb":0}' ] || fail "resposta: $out"
left=$(cd "$temp" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./atalho ./mista ./mista/novo.tmp ./nova ./novo.log " ] || fail "sobrou: $left"
[ -f "$desk/fotos/ferias.jpg" ] || fail "o destino do atalho foi apagado"
echo ok
