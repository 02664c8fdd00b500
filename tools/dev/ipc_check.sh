#!/usr/bin/env bash
# zantor-dev ipc end to end on a fresh simulated machine: an abrupt end after activating a
# profile, the crash revert at the next start, and the host's texts for an unknown name and a
# missing argument.
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

"$dev" machine new "$dir/pc" >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"

out=$("$dev" ipc opt_activate '{"profile":"competitivo"}' --no-shutdown) || fail "opt_activate"
[ "$(jq -r .activeProfile <<<"$out")" = competitivo ] || fail "competitivo não ficou ativo"

out=$("$dev" ipc opt_state) || fail "opt_state"
jq -e '[.log[] | select(.event == "revert" and (.message | contains("sessão anterior interrompida")))] | length > 0' \
  <<<"$out" >/dev/null || fail "a próxima partida não desfez o que ficou aplicado"
[ "$(jq -r .activeProfile <<<"$out")" = null ] || fail "um perfil continua ativo"

err=$("$dev" ipc nao_existe_cmd 2>&1 >/dev/null) && fail "nao_existe_cmd terminou com 0"
[ "$err" = "Command nao_existe_cmd not found" ] || fail "texto: $err"

err=$("$dev" ipc set_poll_interval 2>&1 >/dev/null) && fail "set_poll_interval terminou com 0"
[ "$err" = 'invalid args `ms` for command `set_poll_interval`: command set_poll_interval missing required key ms' ] ||
  fail "texto: $err"

err=$("$dev" ipc opt_activate '[1]' 2>&1 >/dev/null) && fail "argumentos em lista aceitos"
echo ok
