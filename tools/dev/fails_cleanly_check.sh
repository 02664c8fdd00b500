#!/usr/bin/env bash
# zantor-dev refuses bad input with a message and exit status 1: never an abort, never a changed
# or half-written machine.json.
#   tools/dev/fails_cleanly_check.sh ZANTOR_DEV
set -u
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
m=$work/m
failed=0

check() {  # check NAME WANT_STATUS STDERR_PATTERN -- command...
    local name=$1 want=$2 pattern=$3
    shift 4
    "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    if [ "$rc" -ne "$want" ] || ! grep -q -- "$pattern" "$work/err"; then
        echo "FALHOU: $name: saída $rc (esperada $want)"
        cat "$work/err"
        failed=1
    fi
    if [ -e "$m/machine.json.tmp" ]; then
        echo "FALHOU: $name: deixou machine.json.tmp"
        rm -f "$m/machine.json.tmp"
        failed=1
    fi
}

"$dev" machine new "$m" >/dev/null || { echo "FALHOU: machine new"; exit 1; }
before=$(cat "$m/machine.json")

check "argumento que não é UTF-8" 1 "não é texto UTF-8" -- "$dev" --machine "$m" proc start $'jogo\xff.exe'
check "caminho que não é UTF-8" 1 "não é texto UTF-8" -- "$dev" --machine "$m" proc start a.exe --path $'C:\\\xc3'
[ "$(cat "$m/machine.json")" = "$before" ] || { echo "FALHOU: machine.json mudou"; failed=1; }

# A value of the wrong type, as a hand edit would leave it.
key='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion'
jq --arg k "$key" '.registry[$k].ProductName.data = 10' "$m/machine.json" >"$work/bad.json" &&
    cp "$work/bad.json" "$m/machine.json"
check "tipo errado em machine.json" 1 "machine.json com valor inválido" -- \
    "$dev" --machine "$m" reg get "$key" ProductName

printf '{"processes": [' >"$m/machine.json"
check "machine.json ilegível" 1 "machine.json ilegível" -- "$dev" --machine "$m" proc list

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
