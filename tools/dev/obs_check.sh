#!/usr/bin/env bash
# zantor-dev ipc with the OBS commands against the obs-websocket stand-in on a fresh simulated
# machine: obs_save then obs_status connected with the server's versions; a wrong password gives
# the refusal's text; obs_forget; the password never in an answer.
set -uo pipefail
dev=$1
standin=$2
dir=$(mktemp -d)
fail() { echo "FALHOU: $*" >&2; exit 1; }

coproc OBS { exec /usr/bin/python3 -u "$standin" '{"password":"certa-123","obsVersion":"30.2.3"}'; }
obs_in=${OBS[1]}
trap 'exec {obs_in}>&-; wait "$OBS_PID" 2>/dev/null; rm -rf "$dir"' EXIT
read -r -t 30 first <&"${OBS[0]}" || fail "o substituto do OBS não abriu a porta"
port=$(jq -r .port <<<"$first")

"$dev" machine new "$dir/pc" >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"

out=$("$dev" ipc obs_status) || fail "obs_status"
[ "$(jq -r '.configured, .view.state' <<<"$out" | tr '\n' ' ')" = "false notConfigured " ] || fail "início: $out"

out=$("$dev" ipc obs_save "{\"port\":$port,\"password\":\"certa-123\"}") || fail "obs_save"
[ "$(jq -r .configured <<<"$out")" = true ] || fail "obs_save: $out"
out=$("$dev" ipc obs_status) || fail "obs_status"
[ "$(jq -r '.view.state, .view.obsVersion, .view.wsVersion, .view.port' <<<"$out" | tr '\n' ' ')" = \
  "connected 30.2.3 5.5.2 $port " ] || fail "conectado: $out"

out=$("$dev" ipc obs_save "{\"port\":$port,\"password\":\"errada\"}") || fail "obs_save errada"
out=$("$dev" ipc obs_status) || fail "obs_status"
[ "$(jq -r '.view.state, .view.message' <<<"$out" | tr '\n' '|')" = "authFailed|senha recusada pelo OBS|" ] ||
  fail "senha errada: $out"

err=$("$dev" ipc obs_save '{"port":1023,"password":"x"}' 2>&1 >/dev/null) && fail "porta 1023 aceita"
[ "$err" = 'porta inválida (o padrão do OBS é 4455)' ] || fail "texto: $err"

out=$("$dev" ipc obs_forget) || fail "obs_forget"
[ "$(jq -r .configured <<<"$out")" = false ] || fail "obs_forget: $out"
grep -q "certa-123" "$dir/pc/machine.json" && fail "a senha ficou no machine.json depois de esquecida"
echo ok
