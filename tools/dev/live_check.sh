#!/usr/bin/env bash
# zantor-dev live run on the gaming-pc fixture: an hour of virtual time with the view hidden (the
# light checks, then full ticks every 2 s once Valorant holds the 3D engines at two checks), a
# scenario (the view shown at 500 ms, hidden, the game ending, a sample), refusals, and the
# machine left as it was.
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }
# The output goes to each check as a here-string: under pipefail, printf into a reader that stops
# early (head, grep -q) can die of SIGPIPE when its second buffer comes late, failing the check.

"$dev" machine new "$dir/pc" >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"
before=$(sha256sum "$dir/pc/machine.json")

out=$("$dev" live run 1) || fail "live run 1"
first=$(head -1 <<< "$out")
case "$first" in
  "t=     0.0s  oculto   nomes, 3D, leitura da GPU, tendência, veredito  leituras da tabela 1  jogo não"*) ;;
  *) fail "primeira passagem: $first" ;;
esac
grep -q '^t=    30.0s  oculto   tick completo, nomes, 3D, leitura da GPU.*jogo sim  ticks de fundo sim' <<< "$out" ||
  fail "o jogo às 30 s: $out"
[ "$(tail -1 <<< "$out")" = "18 passagens, 15 ticks completos, 19 leituras da tabela de processos, 0 de 0 amostras entregues" ] ||
  fail "resumo: $(tail -1 <<< "$out")"

cat > "$dir/cenario.json" <<'JSON'
{"description": "a vista aberta, fechada e o jogo que termina",
 "steps": [{"at": 0, "visible": true}, {"at": 0, "interval": 500}, {"at": 10, "visible": false},
           {"at": 20, "end": 9436}, {"at": 200, "sample": true}]}
JSON
out=$("$dev" live run 5 --scenario "$dir/cenario.json") || fail "live run com cenário"
head -1 <<< "$out" | grep -qx 'cenário: a vista aberta, fechada e o jogo que termina' || fail "descrição"
visible=$(grep -c 'visível  tick completo' <<< "$out")
[ "$visible" = 20 ] || fail "ticks visíveis: $visible"
grep -q '^t=   200.0s  oculto   .*amostra entregue' <<< "$out" || fail "amostra: $out"
tail -1 <<< "$out" | grep -q ', 1 de 1 amostras entregues$' || fail "resumo do cenário"
# The game ended at 20 (seen last at the tick at 18): no full tick from 138 on.
late=$(awk '/tick completo/ { t = substr($1, 3) + 0; if (t >= 138) print }' <<< "$out")
[ -z "$late" ] || fail "ticks depois do fim do jogo: $late"

# The tray and the notifications are printed with the time of the pass that raised them (the
# pass's own line follows them with the same time).
cat > "$dir/commit.json" <<'JSON'
{"steps": [{"at": 0, "memory": {"commitLimit": 51539607552, "commitTotal": 51023243264}}]}
JSON
out=$("$dev" live run 6 --scenario "$dir/commit.json") || fail "live run com o commit no limite"
tray=$(grep -c 'bandeja: Zantor: alerta crítico' <<< "$out")
[ "$tray" = 1 ] || fail "bandeja: $out"
bad=$(awk '
  { t = $0; sub(/^t= */, "", t); sub(/s .*/, "", t) }
  pending != "" { if (t != pending) print "evento em " pending ", passagem em " t; pending = "" }
  /bandeja:|notificação:/ { pending = t }' <<< "$out")
[ -z "$bad" ] || fail "hora dos eventos: $bad"
at=$(grep 'bandeja: Zantor: alerta crítico' <<< "$out" | sed 's/^t= *\([0-9.]*\)s.*/\1/')
awk -v t="$at" 'BEGIN { exit !(t >= 300 && t <= 302) }' || fail "o alerta crítico às $at s"

err=$("$dev" live run 0 2>&1) && fail "0 minutos aceito"
[ "$err" = "MINUTOS precisa ser um número entre 0 e 10080" ] || fail "0 minutos: $err"
echo '{"steps": [{"at": 1, "voar": true}]}' > "$dir/ruim.json"
err=$("$dev" live run 1 --scenario "$dir/ruim.json" 2>&1) && fail "cenário ruim aceito"
[ "$err" = "$dir/ruim.json: passo 1: ação desconhecida \"voar\"" ] || fail "cenário ruim: $err"
err=$("$dev" live run 1 --scenario "$dir/nao-existe.json" 2>&1) && fail "cenário ausente aceito"
[ "$err" = "não consegui abrir o cenário $dir/nao-existe.json" ] || fail "cenário ausente: $err"

[ "$(sha256sum "$dir/pc/machine.json")" = "$before" ] || fail "a máquina mudou"
echo ok
