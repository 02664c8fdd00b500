#!/usr/bin/env bash
# The desktop program under Wine, on a virtual X display (Xvfb): the Windows tests that need a
# display (the end of the user's session, the owner of the elevation prompt, the save dialog that
# the program's end closes, the message box of a start that ends) pass; a copy installed in another folder is refused with the message
# box (a screenshot of it is saved), and a second copy from the same folder only hands over to the
# running one and ends; the end of the Windows session (wineboot --end-session) with the Turbo on
# puts everything back before Wine ends the program. First, without
# any display, the program cannot start and says why in words.
#   scripts/wine-desktop.sh BUILD_DIR
# Uses the Wine prefix that scripts/wine-tests.sh prepared. The last line is "N passed, N failed".
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "uso: $0 PASTA_DO_BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
exe="$build/app/main/Zantor.exe"
[ -f "$exe" ] || { echo "não encontrei $exe (rode make windows antes)" >&2; exit 2; }
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool não está instalado (scripts/setup.sh instala)" >&2; exit 2; }
done
. "$(dirname "$0")/wine-comum.sh"

export WINEPREFIX="$build/wineprefix"
export ZANTOR_BROWSER=none
export LANG=C.UTF-8
unset WAYLAND_DISPLAY
log="$build/wine-desktop.log"
shots="$build/screenshots"
mkdir -p "$shots"
: >"$log"

exec 9>"$build/wineprefix.lock"
command -v flock >/dev/null 2>&1 && { timeout 600 flock 9 || { echo "outro teste está usando $WINEPREFIX" >&2; exit 1; }; }
[ -f "$WINEPREFIX/.zantor-ready-win10" ] || { echo "o prefixo do Wine não está pronto (rode scripts/wine-tests.sh antes)" >&2; exit 1; }

# A free display number.
display=""
for n in $(seq 91 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "nenhuma tela virtual livre" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >>"$log" 2>&1 9>&- &
xvfb=$!
export DISPLAY="$display"
# A busy machine's Xvfb takes seconds to answer; the tests below skip without a display.
for _ in $(seq 1 600); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

passed=0
failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FALHOU: $1"; failed=$((failed + 1)); }

cleanup() {
  [ -n "$wineserver" ] && timeout 30 "$wineserver" -k >>"$log" 2>&1 9>&-
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT

# Waits up to SECONDS for a command to succeed (checked every tenth of a second): a busy machine
# takes its time, and Wine's own end of a process lags behind what Windows says of it.
within() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$until" ] && return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
none_open() { [ "$(copies)" -eq 0 ]; }
some_open() { [ "$(copies)" -gt 0 ]; }

# Visible windows titled exactly "Zantor" (the message box's caption).
boxes() { xdotool search --onlyvisible --name '^Zantor$' 2>/dev/null; }
# Copies of C:\ZantorA\Zantor.exe running in this test's prefix (other prefixes may run the same).
copies() {
  local p n=0
  for p in $(pgrep -f 'ZantorA.Zantor\.exe' 2>/dev/null); do
    [ "$p" = "$$" ] && continue
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && n=$((n + 1))
  done
  echo "$n"
}

# The tests of the Windows test executable that need a display, before any copy of the program
# runs (they start the program's own start-up in their process).
tests_exe="$build/tests/windows/zantor_win_tests.exe"
if [ -f "$tests_exe" ]; then
  tests_out="$build/wine-desktop-tests.out"
  timeout 300 "$wine" "$tests_exe" --gtest_brief=0 --gtest_color=no \
    '--gtest_filter=WinFimDaSessao.*:WinDonoDoAviso.*:WinJanelaSalvar.*:WinFecharCopia.*:WinInicio.*:WinDifusaoDoMouse.*' >"$tests_out" 2>>"$log" </dev/null 9>&-
  rc=$?
  tr -d '\r' <"$tests_out" >"$tests_out.txt" && mv "$tests_out.txt" "$tests_out"
  if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \] 12 tests' "$tests_out" && ! grep -q '^\[  SKIPPED \]' "$tests_out"; then
    ok "o fim da sessão fecha o perfil (mouse e plano de energia antes da resposta; um segundo fim só é respondido depois do primeiro); o aviso de elevação tem o dono certo (a janela do programa na frente); o fim fecha a janela de salvar; o instalador pede o fim da cópia aberta, também pelo pedido de fim de uma cópia como administrador; um início que para diz por quê numa mensagem; a difusão do mouse diz qual ajuste mudou"
  else
    bad "testes com tela (código $rc): veja $tests_out"
    grep -E 'Failure|FAILED|SKIPPED|Expected|Which is|actual' "$tests_out" | head -n 20
  fi
else
  bad "não encontrei $tests_exe (rode make windows antes)"
fi

# Two installs of the same program, a fresh data folder.
drive="$WINEPREFIX/drive_c"
rm -rf "$drive/ZantorA" "$drive/ZantorB" "$drive"/users/*/AppData/Local/Zantor
mkdir -p "$drive/ZantorA" "$drive/ZantorB"
cp "$exe" "$drive/ZantorA/Zantor.exe"
cp "$exe" "$drive/ZantorB/Zantor.exe"

# No display at all: Wine creates no window, not even the tray's hidden one, and leaves no error
# code; the program must say why in words, never "Success. (os error 0)".
nodisplay_log="$build/wine-desktop-sem-tela.log"
env -u DISPLAY timeout 120 "$wine" 'C:\ZantorA\Zantor.exe' --bandeja >"$nodisplay_log" 2>&1 </dev/null 9>&-
code=$?
said=$(grep -m1 'falha ao iniciar: ' "$nodisplay_log" | tr -d '\r')
if [ -z "$said" ]; then
  bad "sem tela: o Zantor não disse por que parou (código $code; veja $nodisplay_log)"
elif grep -q 'os error 0' <<<"$said"; then
  bad "sem tela: o erro saiu cru: $said"
else
  ok "sem tela: $said"
fi
# Everything of that run ends; the copies below start afresh.
[ -n "$wineserver" ] && timeout 30 "$wineserver" -k >>"$log" 2>&1 9>&-
rm -rf "$drive"/users/*/AppData/Local/Zantor

"$wine" 'C:\ZantorA\Zantor.exe' --bandeja >>"$log" 2>&1 </dev/null 9>&- &
first=$!
disown "$first" 2>/dev/null
ready=""
for _ in $(seq 1 600); do
  if compgen -G "$drive/users/*/AppData/Local/Zantor/logs" >/dev/null; then ready=1; break; fi
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  bad "a primeira cópia não começou (veja $log)"
else
  sleep 2
  ok "a primeira cópia está rodando na bandeja"

  # Another install: the message box, then the end once it is closed.
  "$wine" 'C:\ZantorB\Zantor.exe' >>"$log" 2>&1 </dev/null 9>&- &
  second=$!
  box=""
  for _ in $(seq 1 300); do
    box=$(boxes | head -n 1)
    [ -n "$box" ] && break
    kill -0 "$second" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$box" ]; then
    bad "a cópia de outra pasta não mostrou a mensagem"
  else
    sleep 1
    xwd -root -silent | xwdtopnm 2>>"$log" | pnmtopng >"$shots/wine-outra-instalacao.png" 2>>"$log"
    ok "a cópia de outra pasta mostrou a mensagem ($shots/wine-outra-instalacao.png)"
    xdotool windowactivate --sync "$box" key Return >>"$log" 2>&1 || xdotool key --window "$box" Return >>"$log" 2>&1
  fi
  code=""
  for _ in $(seq 1 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$second" 2>/dev/null; then
    bad "a cópia de outra pasta não terminou depois da mensagem"
    kill "$second" 2>/dev/null
  else
    wait "$second"; code=$?
    [ "$code" -eq 0 ] && ok "a cópia de outra pasta terminou (código 0)" || bad "a cópia de outra pasta terminou com o código $code"
  fi

  # The same install again: it hands over to the running copy and ends, without a message box.
  timeout 60 "$wine" 'C:\ZantorA\Zantor.exe' >>"$log" 2>&1 </dev/null 9>&-
  code=$?
  if [ "$code" -eq 0 ] && [ -z "$(boxes)" ]; then
    ok "a segunda cópia da mesma pasta só chamou a primeira e terminou"
  else
    bad "a segunda cópia da mesma pasta terminou com o código $code"
  fi
  kill -0 "$first" 2>/dev/null && ok "a primeira cópia continua rodando" || bad "a primeira cópia parou"

  # The installer's worker mode against the running copy: asked to end as the end of a Windows
  # session does, it closes its profile and ends; "abrir" starts a new copy as the signed-in user,
  # and "fechar" ends that one too.
  timeout 120 "$wine" 'C:\ZantorA\Zantor.exe' --zt-instalacao fechar 'C:\ZantorA' >>"$log" 2>&1 </dev/null 9>&-
  code=$?
  within 60 gone "$first"
  if [ "$code" -eq 0 ] && ! kill -0 "$first" 2>/dev/null; then
    ok "fechar: a cópia aberta fechou o perfil e terminou (código 0)"
  else
    bad "fechar: código $code, a cópia $(kill -0 "$first" 2>/dev/null && echo 'continua aberta' || echo 'terminou')"
  fi
  timeout 120 "$wine" 'C:\ZantorA\Zantor.exe' --zt-instalacao abrir >>"$log" 2>&1 </dev/null 9>&-
  code=$?
  opened=""
  within 60 some_open && opened=1
  if [ "$code" -eq 0 ] && [ -n "$opened" ]; then
    ok "abrir: uma cópia nova começou (código 0; $(grep -a 'abrir:' "$log" | tail -n1 | tr -d '\r'))"
    sleep 3
    timeout 120 "$wine" 'C:\ZantorA\Zantor.exe' --zt-instalacao fechar 'C:\ZantorA' >>"$log" 2>&1 </dev/null 9>&-
    code=$?
    within 60 none_open
    [ "$code" -eq 0 ] && [ "$(copies)" -eq 0 ] && ok "fechar: a cópia aberta por abrir terminou" ||
      bad "fechar depois de abrir: código $code, $(copies) cópia(s) abertas"
  else
    bad "abrir: código $code, nenhuma cópia nova ($(grep -a 'abrir:' "$log" | tail -n1 | tr -d '\r'))"
  fi
fi

# The end of the Windows session with the Turbo on: Competitivo holds the mouse's acceleration,
# USB/PCIe latency and the power plan, and putting the mouse back tells every window, the
# program's own session window among them. wineboot --end-session sends the session's end to every
# window, then Wine ends the programs: the profile must be closed before the copy answers (its
# journal says "fechado (encerramento do app)"), and the next start finds nothing to put back.
# The page's address comes from a stand-in browser, so the script switches the Turbo on as the page
# does.
navegador="$build/tests/windows/zantor_navegador_teste.exe"
if [ ! -f "$navegador" ]; then
  bad "não encontrei $navegador (rode make windows antes)"
else
  [ -n "$wineserver" ] && timeout 30 "$wineserver" -k >>"$log" 2>&1 9>&-
  mkdir -p "$drive/zt"
  cp "$navegador" "$drive/zt/navegador.exe"
  paginas="$drive/zt/paginas.txt"
  : >"$paginas"
  rm -rf "$drive"/users/*/AppData/Local/Zantor
  url_porta=""
  url_token=""
  # Starts the copy in ZantorA with its page; waits for the page's address.
  abre_com_pagina() {
    local antes
    antes=$(grep -c . "$paginas")
    ZANTOR_BROWSER='C:\zt\navegador.exe' ZT_NAVEGADOR_ARQUIVO='C:\zt\paginas.txt' \
      "$wine" 'C:\ZantorA\Zantor.exe' >>"$log" 2>&1 </dev/null 9>&- &
    disown $! 2>/dev/null
    for _ in $(seq 1 600); do
      pagina_nova "$paginas" "$antes" && return 0
      sleep 0.1
    done
    return 1
  }
  ipc() {  # ipc NAME [JSON]: the body, then the status on its own line
    local args=${2:-'{}'}
    curl -s -m 60 -X POST "http://127.0.0.1:$url_porta/ipc/$1" -H "Authorization: Bearer $url_token" \
      -H 'Content-Type: application/json' --data-binary "$args" -w '\n%{http_code}' 2>>"$log"
  }
  mouse() {
    "$wine" reg query 'HKCU\Control Panel\Mouse' 2>>"$log" </dev/null 9>&- | tr -d '\r' |
      sed -n 's/^ *\(MouseSpeed\|MouseThreshold1\|MouseThreshold2\) *REG_SZ *\(.*\)$/\1=\2/p' | sort | tr '\n' ' '
  }
  diario() { cat "$drive"/users/*/AppData/Local/Zantor/logs/actions-*.jsonl 2>/dev/null; }
  antes_mouse=$(mouse)
  if ! abre_com_pagina; then
    bad "fim da sessão: a cópia com página não abriu (veja $log)"
  else
    r=$(ipc turbo_on '{"mode":"competitivo"}')
    ligado_mouse=$(mouse)
    if [ "$(tail -n 1 <<<"$r")" != 200 ] || [ "$ligado_mouse" = "$antes_mouse" ]; then
      bad "fim da sessão: o Turbo não ligou ($(tail -n 1 <<<"$r"); mouse $antes_mouse -> $ligado_mouse)"
    else
      inicio=$(date +%s%N)
      timeout 120 "$wine" wineboot --end-session >>"$log" 2>&1 </dev/null 9>&-
      fim_rc=$?
      within 60 none_open
      levou=$(( ($(date +%s%N) - inicio) / 1000000 ))
      if [ "$(copies)" -ne 0 ]; then
        bad "fim da sessão: o Zantor continua aberto depois de wineboot --end-session (código $fim_rc)"
      elif ! diario | grep -q 'fechado (encerramento do app)'; then
        bad "fim da sessão: o Zantor terminou sem fechar o perfil (mouse $(mouse); ${levou} ms)"
      elif [ "$(mouse)" != "$antes_mouse" ]; then
        bad "fim da sessão: o mouse ficou mudado ($(mouse), antes $antes_mouse)"
      else
        ok "fim da sessão com o Turbo ligado: perfil fechado antes de o Wine encerrar o Zantor (wineboot levou ${levou} ms; mouse de volta)"
      fi
      # The next start has nothing to put back.
      if abre_com_pagina; then
        st=$(ipc opt_state)
        if [ "$(tail -n 1 <<<"$st")" = 200 ] && grep -q '"pending":\[\]' <<<"$st" && ! grep -q 'fechou de repente' <<<"$st"; then
          ok "o próximo início não achou nada para desfazer"
        else
          bad "o próximo início achou o que desfazer: $(head -c 400 <<<"$st")"
        fi
        # The installer's request to end the copy, with the Turbo on: the same messages.
        r=$(ipc turbo_on '{"mode":"competitivo"}')
        saida=$(timeout 120 "$wine" 'C:\ZantorA\Zantor.exe' --zt-instalacao fechar 'C:\ZantorA' 2>&1 </dev/null 9>&-)
        code=$?
        echo "$saida" >>"$log"
        fechados=$(diario | grep -c 'fechado (encerramento do app)')
        if [ "$(tail -n 1 <<<"$r")" = 200 ] && [ "$code" -eq 0 ] && grep -q 'fechou o perfil' <<<"$saida" &&
           [ "$fechados" -ge 2 ] && [ "$(mouse)" = "$antes_mouse" ]; then
          ok "fechar com o Turbo ligado: a cópia fechou o perfil e terminou"
        else
          bad "fechar com o Turbo ligado: código $code, $fechados fechamento(s), mouse $(mouse): $(tr -d '\r' <<<"$saida" | tail -n 3)"
        fi
      else
        bad "o próximo início não abriu (veja $log)"
      fi
    fi
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "---- mensagens (últimas linhas de $log) ----"
  tail -n 30 "$log"
fi
echo "wine-desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
