#!/usr/bin/env bash
# zantor-dev ipc padrao_aplicar then padrao_desfazer on a machine a tweak pack went over: the
# apply puts the marked settings and a service back to their defaults (the machine part through
# zantor-dev's own elevated copy, "--zt-padrao"), and the undo leaves the machine's settings as
# they were. Only the prompt counter, the restore point the apply made and the administrators'
# secret the copy made to seal the backup (once per machine) may differ.
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

"$dev" machine new "$dir/pc" >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"
"$dev" reg set 'HKLM\SYSTEM\CurrentControlSet\Control\PriorityControl' Win32PrioritySeparation REG_DWORD 26 >/dev/null ||
  fail "reg set"
"$dev" reg set 'HKLM\SOFTWARE\Microsoft\Windows\Dwm' OverlayTestMode REG_DWORD 5 >/dev/null || fail "reg set"
"$dev" reg set 'HKCU\Software\Microsoft\GameBar' AutoGameModeEnabled REG_DWORD 0 >/dev/null || fail "reg set"
m="$dir/pc/machine.json"
jq '.services.Spooler.startType = 4' "$m" >"$m.new" && mv "$m.new" "$m" || fail "serviço"

settings() { jq -S 'del(.elevationPrompts, .systemRestore, .adminSecrets)' "$m"; }
before=$(settings)

out=$("$dev" ipc padrao_aplicar '{"ids":["prioridade","mpo","modo-de-jogo","servico-spooler"]}') ||
  fail "padrao_aplicar: $out"
[ "$(jq -c '[.itens[] | select(.ok) | .id]' <<<"$out")" = '["prioridade","mpo","servico-spooler","modo-de-jogo"]' ] ||
  fail "itens: $out"
[ "$(jq -c '[.pontoRestauracao, .reiniciar]' <<<"$out")" = '[true,true]' ] || fail "ponto e reinício: $out"
[ "$(jq '.services.Spooler.startType' "$m")" = 2 ] || fail "o serviço não voltou ao automático"
"$dev" reg get 'HKLM\SOFTWARE\Microsoft\Windows\Dwm' OverlayTestMode >/dev/null 2>&1 && fail "OverlayTestMode ficou"
[ "$("$dev" ipc alteracoes_listar)" = "[]" ] || fail "ainda há alterações"
[ "$(jq -c .itens <<<"$("$dev" ipc padrao_estado)")" = '["prioridade","mpo","modo-de-jogo","servico-spooler"]' ] ||
  fail "padrao_estado"

out=$("$dev" ipc padrao_desfazer) || fail "padrao_desfazer: $out"
[ "$(jq '[.itens[] | select(.ok | not)] | length' <<<"$out")" = 0 ] || fail "desfazer: $out"
[ "$(settings)" = "$before" ] || fail "a máquina não ficou como estava: $(diff <(echo "$before") <(settings))"
[ "$(jq .elevationPrompts "$m")" = 2 ] || fail "avisos do Windows: $(jq .elevationPrompts "$m")"
[ "$(jq -c .backupDe <<<"$("$dev" ipc padrao_estado)")" = null ] || fail "o backup continua em vigor"
[ "$(jq -r '.adminSecrets.ChaveSeloBackupsPadrao | length' "$m")" = 64 ] || fail "o backup não foi selado"
echo ok
