#!/usr/bin/env bash
# zantor on Linux picks its simulated machine: a machine of its own made on the first run,
# --machine DIR, and a clear refusal of a folder without one.
set -uo pipefail
zantor=$1
dev=$2
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

# First run without a machine: one is made under the data folder and the program starts.
HOME=$dir XDG_DATA_HOME= ZANTOR_MACHINE= "$zantor" >"$dir/out" 2>"$dir/err" </dev/null &
pid=$!
own="$dir/.local/share/zantor/maquina"
for _ in $(seq 100); do grep -q '^Zantor: http://127.0.0.1:' "$dir/out" && break; sleep 0.1; done
grep -q '^Zantor: http://127.0.0.1:' "$dir/out" || fail "não abriu: $(cat "$dir/err")"
[ -f "$own/machine.json" ] || fail "nenhuma máquina em $own"
"$dev" --machine "$own" tray click quit >/dev/null || fail "tray click quit"
wait "$pid" || fail "o programa terminou com erro"
pid=

# --machine names another folder; one without a machine is refused, nothing is created there.
err=$(HOME=$dir "$zantor" --machine "$dir/nada" 2>&1 </dev/null) && fail "pasta sem máquina aceita"
[[ $err == *"não há máquina simulada em $dir/nada"* ]] || fail "texto: $err"
[ ! -e "$dir/nada" ] || fail "criou $dir/nada"
err=$(HOME=$dir "$zantor" --machine 2>&1 </dev/null) && fail "--machine sem pasta aceito"
[[ $err == *"--machine precisa de uma pasta"* ]] || fail "texto: $err"
echo ok
