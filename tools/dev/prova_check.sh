#!/usr/bin/env bash
# zantor-dev prova analisar on synthetic 11-round captures (written by Debian's python3): Turbo
# rounds 6 % faster are "Comprovado", identical sides "Inconclusivo"; the capture's first frame
# comes 2.5 s after its recording start and the marks count from that start. Then the errors.
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

# captura ARQUIVO GANHO: CPUStartTime in ms from 2500, 11 rounds of 27 s on the capture's clock,
# frame times 6.9 ms x (1 +- 20 %), divided by GANHO in the odd rounds.
captura() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import random, sys
random.seed(7)
ganho = float(sys.argv[2])
with open(sys.argv[1], "w", newline="") as f:
    f.write("Application,ProcessID,SwapChainAddress,CPUStartTime,MsBetweenPresents,MsGPUBusy,MsAllInputToPhotonLatency\r\n")
    t = 2500.0
    while t < 297000 + 2000:
        rodada = int(t // 27000)
        ms = 6.9 * (1 + random.uniform(-0.2, 0.2)) / (ganho if rodada % 2 else 1.0)
        fs = "%.4f" % ms
        f.write("game.exe,4242,0x1A2B,%.4f,%s,%.4f,%.2f\r\n" % (t, fs, float(fs) * 0.95, 20 + random.uniform(-3, 3)))
        if random.random() < 0.1:
            f.write("Discord.exe,77,0xFFFF,%.4f,16.6667,NA,NA\r\n" % t)
        t += float(fs)
EOF
}
marcas=$(seq -s, 0 27 297)

captura "$dir/turbo.csv" 1.06
out=$("$dev" prova analisar "$dir/turbo.csv" GAME.EXE "$marcas") || fail "analisar turbo"
echo "$out" | jq -e '.jogo == "GAME.EXE" and .comparacao.veredito == "Comprovado"
  and (.comparacao.frase | startswith("Ganho comprovado: FPS médio +"))
  and .comparacao.fps_medio.pct > 5 and .comparacao.fps_medio.pct < 7
  and (.antes | length) == 6 and (.depois | length) == 5 and .gargalo == "Gpu"
  and (.grafico.antes | length) == 240 and .comparacao.input_lag_ms != null
  and ([.antes[].median_ms] | max) > 6.8 and ([.depois[].median_ms] | max) < 6.6' >/dev/null ||
  fail "turbo: $(echo "$out" | jq -c '.comparacao')"

# Numbers as the page reads them: whole values with ".0".
grep -q '"travadas_por_min":{"antes":0.01,"depois":0.01,"pct":0.0,"ic95_pct":null}' <<< "$out" ||
  fail "formato dos números: $out"

captura "$dir/igual.csv" 1.0
out=$("$dev" prova analisar "$dir/igual.csv" game.exe "$marcas") || fail "analisar igual"
echo "$out" | jq -e '.comparacao.veredito == "Inconclusivo"' >/dev/null || fail "igual: $(echo "$out" | jq -c '.comparacao')"

# Errors: the reader's and the marks' texts on standard error, exit 1.
err=$("$dev" prova analisar "$dir/turbo.csv" game.exe "0,27,27" 2>&1 >/dev/null) && fail "marcas repetidas aceitas"
[ "$err" = "captura vazia" ] || fail "marcas: $err"
err=$("$dev" prova analisar "$dir/turbo.csv" game.exe "0,1,2" 2>&1 >/dev/null) && fail "rodada curta aceita"
[ "$err" = "captura curta demais (0 quadros; precisa de pelo menos 300, uns 20 s de jogo)" ] || fail "curta: $err"
printf 'Application;FrameTime\r\ngame.exe;16,7\r\n' > "$dir/excel.csv"
err=$("$dev" prova analisar "$dir/excel.csv" game.exe "0,27,54" 2>&1 >/dev/null) && fail "excel aceito"
[ "$err" = "este CSV foi salvo pelo Excel (separador ;). Use o arquivo original do PresentMon, sem abrir no Excel" ] ||
  fail "excel: $err"
# Read as the program reads it: a capture over 300 MiB is refused before it is read, and so is
# one that is not UTF-8 text.
truncate -s $((300 * 1024 * 1024 + 1)) "$dir/grande.csv"
err=$("$dev" prova analisar "$dir/grande.csv" game.exe "$marcas" 2>&1 >/dev/null) && fail "captura grande aceita"
[ "$err" = "gravação grande demais" ] || fail "grande: $err"
printf 'Application,FrameTime\r\ngame\xe9.exe,16.7\r\n' > "$dir/latin1.csv"
err=$("$dev" prova analisar "$dir/latin1.csv" game.exe "0,27,54" 2>&1 >/dev/null) && fail "captura sem UTF-8 aceita"
[ "$err" = "a gravação não é texto UTF-8 válido" ] || fail "utf-8: $err"
"$dev" prova analisar "$dir/nada.csv" game.exe "0,27,54" 2>/dev/null && fail "arquivo ausente aceito"
"$dev" prova analisar "$dir/turbo.csv" game.exe "0,x,54" 2>/dev/null && fail "marca inválida aceita"
echo ok
