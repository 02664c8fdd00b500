#!/usr/bin/env bash
# Runs the Windows test executable under Wine, in a Wine prefix of its own inside the build folder.
#   scripts/wine-tests.sh BUILD_DIR [gtest options...]
# Wine's own messages go to BUILD_DIR/wine-tests.log and are shown only when something fails.
# The prefix reports Windows 10. Without gtest options, a second pass runs the tests that need an
# ordinary user ("*NonAdmin*") in a restricted process (Wine makes every program an administrator),
# and scripts/windows-resources.sh checks what Zantor.exe carries (icon, manifest, version).
# The last line is "N passed, N failed" (", N skipped" when any); the exit status is non-zero on failure.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "uso: $0 PASTA_DO_BUILD [opções do gtest...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
exe="$build/tests/windows/zantor_win_tests.exe"
if [ ! -f "$exe" ]; then
  echo "não encontrei $exe (rode make windows antes)" >&2
  exit 2
fi

. "$(dirname "$0")/wine-comum.sh"

export WINEPREFIX="$build/wineprefix"
unset DISPLAY WAYLAND_DISPLAY
export LANG=C.UTF-8

log="$build/wine-tests.log"
out="$build/wine-tests.out"
: >"$log"

stop_server() {
  [ -n "$wineserver" ] && timeout 30 "$wineserver" -k >>"$log" 2>&1 9>&-
  return 0
}

show_log() {
  if [ -s "$log" ]; then
    echo "---- mensagens do Wine (últimas linhas de $log) ----"
    tail -n 40 "$log"
  fi
}

# Only one run at a time may use (or create) the prefix.
exec 9>"$build/wineprefix.lock"
if command -v flock >/dev/null 2>&1; then
  timeout 600 flock 9 || { echo "outro teste está usando $WINEPREFIX" >&2; exit 1; }
fi

# A prefix is usable once its creation finished; a half-made one is started over.
ready="$WINEPREFIX/.zantor-ready-win10"
if [ ! -f "$ready" ]; then
  rm -rf "$WINEPREFIX"
  echo "criando o prefixo do Wine em $WINEPREFIX"
  if ! timeout 300 "$wine" wineboot -i >>"$log" 2>&1 </dev/null 9>&-; then
    echo "falha ao criar o prefixo do Wine" >&2
    show_log >&2
    stop_server
    exit 1
  fi
  # The Windows the program is made for (a new prefix says Windows 7).
  if ! timeout 120 "$wine" winecfg -v win10 >>"$log" 2>&1 </dev/null 9>&-; then
    echo "falha ao configurar o prefixo do Wine como Windows 10" >&2
    show_log >&2
    stop_server
    exit 1
  fi
  # A crash must end the program, never wait on a debugger dialog nobody can see.
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >>"$log" 2>&1 </dev/null 9>&-
  # Let the server write the registry to disk before the prefix is called ready.
  [ -n "$wineserver" ] && timeout 60 "$wineserver" -w >>"$log" 2>&1 9>&-
  touch "$ready"
fi

# An HTTPS server for the WinHTTP test, its certificate from an authority made for this run that
# no certificate store trusts.
https_pid=""
if command -v openssl >/dev/null 2>&1; then
  pki="$build/wine-https"
  rm -rf "$pki" && mkdir -p "$pki"
  (
    cd "$pki" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj '/CN=Zantor teste Wine' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf &&
    openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 &&
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf &&
    printf '{"version":"1.0.0"}\n' >latest.json
  ) >>"$log" 2>&1
  if [ -f "$pki/srv.pem" ]; then
    (cd "$pki" && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert srv.pem -key srv.key \
      >"$pki/server.out" 2>&1 </dev/null 9>&-) &
    https_pid=$!
    for _ in $(seq 50); do grep -q '^ACCEPT' "$pki/server.out" 2>/dev/null && break; sleep 0.1; done
    port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$pki/server.out" | head -n1)
    if [ -n "$port" ]; then
      export ZT_TESTE_HTTPS_PORTA="$port"
    fi
  fi
fi

# Runs one pass: run_pass OUT [options...]; sets rc.
run_pass() {
  local file=$1
  shift
  # Output to files, not pipes: Wine's background processes would keep a pipe open.
  timeout "${ZT_WINE_TIMEOUT:-900}" "$wine" "$exe" --gtest_brief=0 --gtest_color=no "$@" \
    >"$file" 2>>"$log" </dev/null 9>&-
  rc=$?
  tr -d '\r' <"$file" >"$file.txt" && mv "$file.txt" "$file"
}

# Counts of a pass's output: sets runs, passed, skipped, failed.
count() {
  runs=$(grep -c '^\[ RUN      \]' "$1")
  passed=$(grep -c '^\[       OK \]' "$1")
  skipped=$(grep -cE '^\[  SKIPPED \] .* \([0-9]+ ms\)$' "$1")
  failed=$((runs - passed - skipped))  # a test that never finished (crash, hang) counts as failed
}

# gtest's output without the lines of tests that simply ran and passed; notes a run that did not end.
report() {
  local file=$1 rc=$2
  grep -vE '^\[ RUN      \]|^\[       OK \]|^\[----------\]|^$' "$file"
  if [ "$rc" -eq 124 ]; then
    echo "tempo esgotado: os testes não terminaram em ${ZT_WINE_TIMEOUT:-900} s"
  fi
  if [ "$rc" -ne 0 ] && ! grep -qE '^\[==========\] .* ran\.' "$file"; then
    echo "zantor_win_tests.exe parou antes do fim (código $rc)"
  fi
}

run_pass "$out" "$@"
main_rc=$rc
restricted_rc=0
if [ $# -eq 0 ]; then
  run_pass "$out.restricted" --zt-restricted '--gtest_filter=*NonAdmin*'
  restricted_rc=$rc
fi
[ -n "$https_pid" ] && kill "$https_pid" 2>/dev/null
stop_server

report "$out" "$main_rc"
count "$out"
total_passed=$passed total_failed=$failed total_skipped=$skipped
if [ "$main_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
  total_failed=1  # the executable failed outside any test
  echo "zantor_win_tests.exe terminou com o código $main_rc"
fi
if [ $# -eq 0 ]; then
  echo "---- passada restrita (usuário sem direitos de administrador) ----"
  report "$out.restricted" "$restricted_rc"
  count "$out.restricted"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  # The tests that ran here were counted as skipped by the first pass.
  ran=$((runs - skipped))
  total_skipped=$((total_skipped > ran ? total_skipped - ran : 0))
  if [ "$restricted_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    total_failed=$((total_failed + 1))
    echo "a passada restrita terminou com o código $restricted_rc"
  fi
fi
if [ $# -eq 0 ]; then
  echo "---- recursos do Zantor.exe ----"
  resources=$(bash "$(dirname "$0")/windows-resources.sh" "$build" 2>&1)
  grep -v '^ok: ' <<<"$resources"
  counts=$(sed -n 's/^windows-resources: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' <<<"$resources")
  if [ -n "$counts" ]; then
    total_passed=$((total_passed + ${counts% *}))
    total_failed=$((total_failed + ${counts#* }))
  else
    total_failed=$((total_failed + 1))
  fi
fi
if [ "$total_passed" -eq 0 ] && [ "$total_failed" -eq 0 ]; then
  total_failed=1
  echo "nenhum teste rodou"
fi
if [ "$total_failed" -ne 0 ]; then show_log; fi

summary="$total_passed passed, $total_failed failed"
[ "$total_skipped" -gt 0 ] && summary="$summary, $total_skipped skipped"
echo "$summary"
[ "$total_failed" -eq 0 ]
