#!/usr/bin/env bash
# The installer end to end under Wine, as a user lives with it: a release whose own program cannot
# start from the temporary folder (silent and passive: its failure shown whole), an update from a
# copy in Downloads whose install fails (that copy runs again), the install closing that copy in
# order (and opening the installed one), the installed program running with the Turbo on, updates
# through the program's own updater that fail (a copy in another account, a file another program
# holds, an installer whose own program cannot run: the old copy runs again, the passive page
# shows the failure whole and the reopened copy's page names it; an installer that dies at its
# start: the program stays, its Turbo on again) and one whose package was changed after signing,
# the real update, an older release refused over a newer one, a failed update's note dropped once
# its version runs (started over the kept data, installed by hand, installed again), the installer
# again in passive mode and by hand over the running copy, "fechar" answering each of its codes,
# the uninstaller while the program runs (through its registered command: its exit code is its
# result), after it was killed with the Turbo on, and with /APAGARDADOS; Windows too old for it;
# the release script's refusals, and that every library the signed installer extracts is signed
# too.
#   scripts/wine-instalador.sh BUILD_DIR
# BUILD_DIR is the Windows build (make windows). Two test releases are built beside it
# (BUILD_DIR-releases: the same sources with a version, a release key made for this run, the
# address of this run's update server and ZANTOR_TESTE_INSTALADOR), one after the other in that
# folder: only the small unit that holds those values is compiled again, with the compiler cache
# of the main build. The update server speaks HTTPS on loopback with a certificate from an
# authority made for this run, which only this test's Wine prefix trusts (a copy of the one
# scripts/wine-tests.sh prepared). The last line is "N passed, N failed".
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "uso: $0 PASTA_DO_BUILD" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
exe="$build/app/main/Zantor.exe"
navegador="$build/tests/windows/zantor_navegador_teste.exe"
janelas_exe="$build/tests/windows/zantor_janelas_teste.exe"
for f in "$exe" "$navegador" "$janelas_exe"; do
  [ -f "$f" ] || { echo "não encontrei $f (rode make windows antes)" >&2; exit 2; }
done
for tool in makensis minisign osslsigncode exiftool openssl curl jq Xvfb xwd xwdtopnm pnmtopng /usr/bin/python3 cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool não está instalado (scripts/setup.sh instala)" >&2; exit 2; }
done
. "$(dirname "$0")/wine-comum.sh"
# The test releases reuse the main build's compiler cache as make does, also run by hand.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zantor-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

log="$build/wine-instalador.log"
trabalho="$build/instalador-teste"
shots="$build/screenshots"
rm -rf "$trabalho"
mkdir -p "$trabalho" "$shots"
: >"$log"

export LANG=C.UTF-8
unset WAYLAND_DISPLAY

passed=0
failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FALHOU: $1"; failed=$((failed + 1)); }
fim() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

# --- The prefix: a copy of the unit tests' prefix, so that nothing installed here reaches them.
base="$build/wineprefix"
export WINEPREFIX="$build/wineprefix-instalador"
(
  exec 9>"$build/wineprefix.lock"
  command -v flock >/dev/null 2>&1 && { timeout 600 flock 9 || exit 1; }
  [ -f "$base/.zantor-ready-win10" ] || exit 1
  rm -rf "$WINEPREFIX" && cp -a "$base" "$WINEPREFIX"
) || { echo "o prefixo do Wine não está pronto (rode scripts/wine-tests.sh antes)" >&2; exit 1; }
drive="$WINEPREFIX/drive_c"

# --- A virtual display: the program's tray needs one.
display=""
for n in $(seq 131 170); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "nenhuma tela virtual livre" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >>"$log" 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

servidor=""
cleanup() {
  timeout 30 "$wineserver" -k >>"$log" 2>&1
  [ -n "$servidor" ] && kill "$servidor" 2>/dev/null
  [ -n "${coletor_pid:-}" ] && kill "$coletor_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

w() { "$wine" "$@" </dev/null >>"$log" 2>&1; }
reg_get() {  # reg_get KEY VALUE: the data, or nothing
  # A query whose Wine client lost the server ("wine client error") read nothing: it is asked again.
  local out err="$trabalho/reg_get.$BASHPID.err" vez
  for vez in 1 2 3; do
    out=$("$wine" reg query "$1" /v "$2" 2>"$err" </dev/null)
    cat "$err" >>"$log" 2>/dev/null
    grep -q 'wine client error' "$err" 2>/dev/null || break
  done
  rm -f "$err"
  tr -d '\r' <<<"$out" | sed -n "s/^ *$2 *REG_[A-Z_]* *\\(.*\\)\$/\\1/p" | head -n 1
}

# --- Two test releases and their server.
porta=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
chaves="$trabalho/chaves"
mkdir -p "$chaves"
minisign -G -W -p "$chaves/release.pub" -s "$chaves/release.key" >>"$log" 2>&1 </dev/null || {
  echo "o minisign não fez a chave de teste" >&2; exit 1; }
# Code signing for the test releases: an authority made for the run, a publisher certificate for
# Zantor and one in Intel's name for a stand-in frame-capture program (the main build's
# Zantor.exe, which has a version resource), checked against a pin made here.
assinatura="$trabalho/assinatura"
mkdir -p "$assinatura"
faz_assinante() {  # faz_assinante NOME CN
  openssl req -newkey rsa:2048 -nodes -keyout "$assinatura/$1.key" -out "$assinatura/$1.csr" -subj "/O=$2/CN=$2" &&
  openssl x509 -req -in "$assinatura/$1.csr" -CA "$assinatura/ca.pem" -CAkey "$assinatura/ca.key" -CAcreateserial \
    -out "$assinatura/$1.pem" -days 2 -extfile "$assinatura/codigo.cnf" &&
  openssl pkcs12 -export -inkey "$assinatura/$1.key" -in "$assinatura/$1.pem" -certfile "$assinatura/ca.pem" \
    -out "$assinatura/$1.pfx" -passout file:"$assinatura/senha"
}
(
  cd "$assinatura" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Zantor teste de assinatura' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >codigo.cnf &&
  head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >senha
) >>"$log" 2>&1 && faz_assinante editor Tessmark >>"$log" 2>&1 && faz_assinante intel "Intel Corporation" >>"$log" 2>&1 &&
  faz_assinante outro "Outra Empresa" >>"$log" 2>&1 || { bad "os certificados de assinatura de teste não foram feitos"; fim; }
presentmon="$assinatura/PresentMon.exe"
assina_com() {  # assina_com PFX IN OUT
  osslsigncode sign -pkcs12 "$1" -readpass "$assinatura/senha" -h sha256 -in "$2" -out "$3" >>"$log" 2>&1
}
assina_com "$assinatura/intel.pfx" "$exe" "$presentmon" || { bad "o PresentMon de teste não foi assinado"; fim; }
printf 'presentmon de teste\n' >"$assinatura/LICENCA.txt"
versao_pm=$(exiftool -s3 -ProductVersion "$presentmon" 2>>"$log" | tr -d '[:space:]')
printf 'versao=%s\nsha256=%s\nassinante=Intel Corporation\n' "$versao_pm" "$(sha256sum "$presentmon" | cut -d' ' -f1)" >"$assinatura/pm.pin"
export ZANTOR_PRESENTMON_CA="$assinatura/ca.pem"
# The check refuses what the pin does not fix.
recusas=""
bash "$root/packaging/presentmon.sh" "$presentmon" "$assinatura/pm.pin" >>"$log" 2>&1 || recusas="$recusas o fixado foi recusado;"
bash "$root/packaging/presentmon.sh" "$presentmon" "$root/packaging/presentmon.pin" >>"$log" 2>&1 && recusas="$recusas o fixado vazio do repositório aceitou;"
assina_com "$assinatura/outro.pfx" "$exe" "$assinatura/outro.exe"
sed "s/^sha256=.*/sha256=$(sha256sum "$assinatura/outro.exe" | cut -d' ' -f1)/" "$assinatura/pm.pin" >"$assinatura/outro.pin"
bash "$root/packaging/presentmon.sh" "$assinatura/outro.exe" "$assinatura/outro.pin" >>"$log" 2>&1 && recusas="$recusas outro assinante aceito;"
sed "s/^sha256=.*/sha256=$(sha256sum "$exe" | cut -d' ' -f1)/" "$assinatura/pm.pin" >"$assinatura/sem.pin"
bash "$root/packaging/presentmon.sh" "$exe" "$assinatura/sem.pin" >>"$log" 2>&1 && recusas="$recusas um sem assinatura aceito;"
cp "$presentmon" "$assinatura/mudado.exe" && printf 'x' | dd of="$assinatura/mudado.exe" bs=1 seek=2048 conv=notrunc status=none
bash "$root/packaging/presentmon.sh" "$assinatura/mudado.exe" "$assinatura/pm.pin" >>"$log" 2>&1 && recusas="$recusas um arquivo mudado aceito;"
if [ -z "$recusas" ]; then
  ok "o PresentMon só entra como fixado: SHA-256, versão e assinante da Intel conferidos (outro assinante, sem assinatura, arquivo mudado e nada fixado: recusados)"
else
  bad "conferência do PresentMon:$recusas"
fi

rel="$build-releases"
www="$trabalho/www"
mkdir -p "$www/atualizacao" "$www/pacotes"
faz_release() {
  local versao=$1
  cmake -S "$root" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZANTOR_VERSION="$versao" \
    -DZANTOR_UPDATE_PUBKEY="$(base64 -w0 "$chaves/release.pub")" -DZANTOR_TESTE_INSTALADOR=ON \
    -DZANTOR_UPDATE_ENDPOINTS="https://localhost:$porta/atualizacao/latest.json" >>"$log" 2>&1 || return 1
  # The second release also carries the frame-capture program and is signed with Authenticode
  # (no time-stamp server here); the first is made without a certificate, as told.
  local extra=(ZANTOR_SEM_AUTHENTICODE=1)
  [ "$versao" = 0.3.0 ] && extra=(ZANTOR_AUTHENTICODE_PFX="$assinatura/editor.pfx" ZANTOR_AUTHENTICODE_SENHA="$assinatura/senha"
    ZANTOR_SEM_CARIMBO=1 ZANTOR_PRESENTMON="$presentmon" ZANTOR_PRESENTMON_LICENCA="$assinatura/LICENCA.txt"
    ZANTOR_PRESENTMON_FIXADO="$assinatura/pm.pin")
  env "${extra[@]}" ZANTOR_RELEASE_CHAVE="$chaves/release.key" ZANTOR_RELEASE_URL="https://localhost:$porta/pacotes/" \
    bash "$root/packaging/release.sh" "$rel" >>"$log" 2>&1 || return 1
  mkdir -p "$trabalho/$versao"
  cp "$rel/release/"* "$trabalho/$versao/"
  cp "$rel/app/main/Zantor.exe" "$trabalho/$versao/Zantor.exe"
}
inicio=$(date +%s)
if faz_release 0.2.0 && faz_release 0.3.0; then
  ok "duas releases de teste (0.2.0 e 0.3.0) com instalador, assinatura e latest.json ($(( $(date +%s) - inicio )) s)"
else
  bad "as releases de teste não foram feitas (veja $log)"
  fim
fi
# The release description names the installer's address and signs it for its version and file.
if [ "$(jq -r .version "$trabalho/0.3.0/latest.json")" = "0.3.0" ] &&
   [ "$(jq -r '.platforms["windows-x86_64"].url' "$trabalho/0.3.0/latest.json")" = "https://localhost:$porta/pacotes/Zantor-0.3.0.exe" ] &&
   jq -r '.platforms["windows-x86_64"].signature' "$trabalho/0.3.0/latest.json" | base64 -d | grep -q 'file:Zantor-0.3.0.exe version:0.3.0'; then
  ok "latest.json da 0.3.0 aponta o instalador e a assinatura fala da versão e do arquivo"
else
  bad "latest.json da 0.3.0: $(cat "$trabalho/0.3.0/latest.json")"
fi

# Authenticode: the installer and what it installs are signed (the uninstaller too, through
# NSIS's finalize step); the first release, without a certificate, is not.
assinado() { osslsigncode verify -in "$1" -CAfile "$assinatura/ca.pem" 2>/dev/null | grep -q '^Signature verification: ok'; }
if assinado "$trabalho/0.3.0/Zantor-0.3.0.exe" && ! assinado "$trabalho/0.2.0/Zantor-0.2.0.exe"; then
  ok "a release com certificado sai com o instalador assinado (Authenticode); a sem certificado, não"
else
  bad "assinatura Authenticode do instalador 0.3.0"
fi
# A release is refused, unless told, without a certificate or without a time stamp; the refusal
# comes before anything is built.
sem_cert=$(env -u ZANTOR_AUTHENTICODE_PFX ZANTOR_RELEASE_CHAVE="$chaves/release.key" \
  ZANTOR_RELEASE_URL="https://localhost:$porta/pacotes/" bash "$root/packaging/release.sh" "$rel" 2>&1 </dev/null)
sem_cert_code=$?
sem_tsa=$(env ZANTOR_AUTHENTICODE_PFX="$assinatura/editor.pfx" ZANTOR_AUTHENTICODE_SENHA="$assinatura/senha" \
  ZANTOR_RELEASE_CHAVE="$chaves/release.key" ZANTOR_RELEASE_URL="https://localhost:$porta/pacotes/" \
  bash "$root/packaging/release.sh" "$rel" 2>&1 </dev/null)
sem_tsa_code=$?
if [ "$sem_cert_code" -ne 0 ] && grep -q 'sem certificado Authenticode' <<<"$sem_cert" && grep -q 'ZANTOR_SEM_AUTHENTICODE=1' <<<"$sem_cert" &&
   [ "$sem_tsa_code" -ne 0 ] && grep -q 'sem servidor de carimbo de tempo' <<<"$sem_tsa" && grep -q 'ZANTOR_SEM_CARIMBO=1' <<<"$sem_tsa" &&
   grep -q 'release: aviso: a release não tem assinatura Authenticode' "$log" && grep -q 'release: aviso: as assinaturas Authenticode não têm carimbo' "$log"; then
  ok "make release recusa, a menos que dito, uma release sem certificado e assinaturas sem carimbo de tempo; dito, avisa"
else
  bad "recusas da release: sem certificado ($sem_cert_code): $sem_cert; sem carimbo ($sem_tsa_code): $sem_tsa"
fi
# The frame-capture program's absence is said as it is.
if grep -q 'a Prova de FPS e o FPS ao vivo não funcionam sem ele' "$log"; then
  ok "a release sem o PresentMon diz que a Prova e o FPS ao vivo não funcionam sem ele"
else
  bad "o aviso de release sem o PresentMon mudou"
fi

# The authority and the server's certificate (the host name, as the program asks it).
pki="$trabalho/pki"
mkdir -p "$pki"
(
  cd "$pki" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj '/CN=Zantor teste do instalador' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign &&
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature,keyEncipherment\n' >ext.cnf &&
  openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost &&
  openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf
) >>"$log" 2>&1 || { bad "os certificados de teste não foram feitos"; fim; }
# Trusted by this prefix only: a root of its machine store (the registry's serialized form: the
# certificate property, id 32, holding the DER bytes), never by the host.
der_hex=$(openssl x509 -in "$pki/ca.pem" -outform DER | od -An -v -tx1 | tr -d ' \n')
der_len=$(( ${#der_hex} / 2 ))
le32() { printf '%02x%02x%02x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
blob="$(le32 32)$(le32 1)$(le32 "$der_len")$der_hex"
sha1=$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F')
w reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1" /v Blob /t REG_BINARY /d "$blob" /f

/usr/bin/python3 "$root/tests/support/servidor_atualizacao.py" "$www" "$porta" "$pki/srv.pem" "$pki/srv.key" \
  >"$trabalho/servidor.out" 2>"$trabalho/servidor.log" &
servidor=$!
for _ in $(seq 1 100); do grep -q pronto "$trabalho/servidor.out" 2>/dev/null && break; sleep 0.1; done
grep -q pronto "$trabalho/servidor.out" || { bad "o servidor de atualização não abriu"; fim; }

# --- The stand-in browser: the page's address of every start of the program.
mkdir -p "$drive/zt"
cp "$navegador" "$drive/zt/navegador.exe"
cp "$janelas_exe" "$drive/zt/janelas.exe"
cp "$trabalho/0.2.0/Zantor-0.2.0.exe" "$trabalho/0.3.0/Zantor-0.3.0.exe" "$drive/zt/"
paginas="$drive/zt/paginas.txt"
: >"$paginas"
export ZANTOR_BROWSER='C:\zt\navegador.exe'
export ZT_NAVEGADOR_ARQUIVO='C:\zt\paginas.txt'
# Programs the shell starts take the user's environment from the registry.
w reg add 'HKCU\Environment' /v ZANTOR_BROWSER /d "$ZANTOR_BROWSER" /f
w reg add 'HKCU\Environment' /v ZT_NAVEGADOR_ARQUIVO /d "$ZT_NAVEGADOR_ARQUIVO" /f

instalado='C:\Program Files\Zantor'
pasta_inst="$drive/Program Files/Zantor"
desinstalar="$instalado\\Desinstalar.exe"
chave_desinst='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zantor'
chave_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
chave_volta='HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce'
usuario=$(ls "$drive/users" | grep -vx Public | head -n 1)
dados="$drive/users/$usuario/AppData/Local/Zantor"
perfil_web="$drive/users/$usuario/AppData/Local/com.tessmark.zantor"

# The page of the latest start: sets url_porta and url_token; waits for a new line after N lines.
url_porta=""
url_token=""
espera_pagina() {  # espera_pagina LINHAS_ANTES SEGUNDOS
  local antes=$1 limite=$(( $2 * 10 )) i
  for i in $(seq 1 "$limite"); do
    pagina_nova "$paginas" "$antes" && return 0
    sleep 0.1
  done
  return 1
}
paginas_ate_agora() { grep -c . "$paginas"; }
# One command of the page: ipc NAME [JSON]; prints the body, then the status on its own line.
ipc() {
  local args=${2:-'{}'}
  curl -s -m "${IPC_LIMITE:-30}" -X POST "http://127.0.0.1:$url_porta/ipc/$1" \
    -H "Authorization: Bearer $url_token" -H 'Content-Type: application/json' \
    --data-binary "$args" -w '\n%{http_code}' 2>>"$log"
}
status_de() { tail -n 1 <<<"$1"; }
corpo_de() { sed '$d' <<<"$1"; }

# What the Turbo changes that Wine keeps: the mouse's acceleration and the Game Bar's recording.
estado_turbo() {
  echo "$(reg_get 'HKCU\Control Panel\Mouse' MouseSpeed)/$(reg_get 'HKCU\Control Panel\Mouse' MouseThreshold1)/$(reg_get 'HKCU\Control Panel\Mouse' MouseThreshold2)/$(reg_get 'HKCU\System\GameConfigStore' GameDVR_Enabled)"
}
# Processes of this test's prefix only (other Wine prefixes may run the same programs).
do_prefixo() {  # do_prefixo PGREP_ARGS...: the pids
  local p
  for p in $(pgrep "$@" 2>/dev/null); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done
}
# Whether a process runs. An ended Wine program is an orphan that waits, as a zombie, until the
# machine's first process reaps it (a second or more on a busy machine): kill -0 still answers for it.
vivo() {
  local s
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$s" ] && [ "$s" != Z ]
}
zantor_pids() { do_prefixo -f '^C:\\Program Files\\Zantor\\Zantor\.exe'; }
baixado_pids() { do_prefixo -f 'Downloads\\Zantor'; }
# The installed program running as the user's copy (not one of its worker modes, which come and go).
copia_pid() { do_prefixo -f '^C:\\Program Files\\Zantor\\Zantor\.exe( --bandeja)? *$' | head -n 1; }
espera_sem() {  # espera_sem PIDS_FUNC SEGUNDOS: until none runs (a copy that closed its profile may still be ending)
  local i
  for i in $(seq 1 $(( $2 * 10 ))); do
    [ -z "$("$1")" ] && return 0
    sleep 0.1
  done
  return 1
}
espera_sem_zantor() { espera_sem zantor_pids "$1"; }
# The uninstaller runs on from a copy of its own in the temporary folder: its end is that copy's.
espera_desinstalador() {
  local i
  for i in $(seq 1 1200); do
    [ -z "$(do_prefixo -f 'Temp\\~nsu')$(do_prefixo -if 'Desinstalar\.exe')" ] && return 0
    sleep 0.1
  done
  return 1
}
abre_zantor() {  # abre_zantor [EXE]: starts the program as the user would, waits for its page
  local antes
  antes=$(paginas_ate_agora)
  "$wine" "${1:-$instalado\\Zantor.exe}" </dev/null >>"$log" 2>&1 &
  disown $! 2>/dev/null
  espera_pagina "$antes" 60
}
# What the installer's windows say (titles, texts, the progress page's lines), as UTF-8 lines.
janelas() { "$wine" 'C:\zt\janelas.exe' "$@" </dev/null 2>>"$log" | tr -d '\r'; }
# Reads the installer's windows until one says TEXT (at most SECONDS); all that was read is kept
# in $visto_file.
visto_file="$trabalho/visto.txt"
espera_texto() {  # espera_texto TEXT SECONDS
  local i
  : >"$visto_file"
  for i in $(seq 1 $(( $2 * 2 ))); do
    janelas textos Zantor >>"$visto_file"
    grep -qF -- "$1" "$visto_file" && return 0
    sleep 0.5
  done
  return 1
}
# For a failure's reader: the program's processes and the pages they opened, in the log.
diag() {
  { echo "--- $1 ($(date +%T))"; for p in $(do_prefixo -f 'Zantor'); do ps -o pid=,lstart=,args= -p "$p"; done
    tr -d '\r' <"$paginas"; } >>"$log" 2>&1
}
# Lines on a progress page that are the installer's own workings, never meant for the user.
linhas_internas() { grep -E '^  linha: (Executar|Pasta de saída|Extrair|Copiar para|Criar pasta|Excluir|Renomear|ExecShell)' "$visto_file"; }
liga_turbo() {
  local r
  r=$(IPC_LIMITE=60 ipc turbo_on '{"mode":"competitivo"}')
  [ "$(status_de "$r")" = 200 ]
}
versao_de() { exiftool -s3 -ProductVersion "$1" 2>/dev/null | tr -d '[:space:]'; }
diario_tem() { cat "$dados"/logs/actions-*.jsonl 2>/dev/null | grep -c "$1"; }
tela() { xwd -root -silent 2>>"$log" | xwdtopnm 2>>"$log" | pnmtopng >"$shots/$1.png" 2>>"$log"; }

# The temporary folder (the installers' plug-ins folders, the uninstaller's copy) and a Downloads
# folder of this prefix's own (a new prefix links the user's folders to the host's home).
temp_win=$("$wine" cmd /c 'echo %TEMP%' </dev/null 2>>"$log" | tr -d '\r' | tail -n 1)
temp_dir="$drive/${temp_win#[Cc]:\\}"
temp_dir=${temp_dir//\\//}
baixados="$drive/users/$usuario/Downloads"
rm -f "$baixados" 2>/dev/null
mkdir -p "$baixados"
baixado_win="C:\\users\\$usuario\\Downloads\\Zantor (1).exe"
cp "$trabalho/0.2.0/Zantor.exe" "$baixados/Zantor (1).exe"
sobras_ns() { ls -d "$temp_dir"/ns*.tmp 2>/dev/null; }

# Every library the installers of the signed release extract into the temporary folder (each
# plug-ins folder is one process's), kept as it last was to be checked at the end: the collector
# opens each one the moment it appears, so a side that deletes its folder quickly still leaves it.
coleta="$trabalho/dlls"
mkdir -p "$coleta"
coletor_pid=""
coleta_liga() {
  local pronto="$trabalho/coletor-pronto" i
  rm -f "$pronto"
  /usr/bin/python3 "$root/tests/support/coletor_dlls.py" "$temp_dir" "$coleta" "$pronto" 2>>"$log" &
  coletor_pid=$!
  for i in $(seq 1 600); do
    [ -e "$pronto" ] && return 0
    kill -0 "$coletor_pid" 2>/dev/null || break
    sleep 0.1
  done
  bad "o coletor das bibliotecas extraídas não começou a vigiar $temp_dir"
}
coleta_desliga() { [ -n "$coletor_pid" ] && kill "$coletor_pid" 2>/dev/null && wait "$coletor_pid" 2>/dev/null; coletor_pid=""; }

# The update server offers 0.3.0 from the start.
cp "$trabalho/0.3.0/latest.json" "$www/atualizacao/latest.json"
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$www/pacotes/Zantor-0.3.0.exe"

# --- Windows too old: refused with a sentence and exit code 5, nothing installed.
cp "$drive/zt/Zantor-0.2.0.exe" "$drive/zt/Zantor-velho.exe"
w reg add 'HKCU\Software\Wine\AppDefaults\Zantor-velho.exe' /v Version /d win7 /f
timeout 120 "$wine" 'C:\zt\Zantor-velho.exe' /S </dev/null >>"$log" 2>&1
code=$?
if [ "$code" -eq 5 ] && [ ! -e "$pasta_inst" ]; then
  ok "Windows 7: o instalador recusa (código 5) e nada é instalado"
else
  bad "Windows 7: código $code, pasta instalada: $([ -e "$pasta_inst" ] && echo sim || echo não)"
fi

# --- A release whose own program cannot start from the temporary folder (an antivirus or a policy
# against programs there; here a file that is not a program), on a clean prefix: nothing is
# installed, the failure says what happened (exit code 2), and in passive mode it is shown whole.
naoprograma="$trabalho/naoprograma"
mkdir -p "$naoprograma"
printf 'isto não é um programa\n' >"$naoprograma/Zantor.exe"
if bash "$root/packaging/instalador.sh" "$naoprograma" "$naoprograma/Zantor.exe" 0.4.0 >>"$log" 2>&1; then
  cp "$naoprograma/dist/Zantor-0.4.0.exe" "$drive/zt/Zantor-naoprograma.exe"
  timeout 120 "$wine" 'C:\zt\Zantor-naoprograma.exe' /S </dev/null >>"$log" 2>&1
  code_s=$?
  "$wine" 'C:\zt\Zantor-naoprograma.exe' /P </dev/null >>"$log" 2>&1 &
  passivo=$!
  espera_texto "não conseguiu rodar o Zantor novo a partir da pasta temporária" 60
  achou=$?
  medida=""
  for _ in $(seq 1 20); do
    medida=$(janelas medir Zantor "não conseguiu rodar o Zantor novo") && break
    sleep 0.5
  done
  grep -q '; cabe$' <<<"$medida"
  mediu=$?
  tela instalador-trabalhador-bloqueado
  wait "$passivo"
  code_p=$?
  if [ "$code_s" -eq 2 ] && [ "$code_p" -eq 2 ] && [ "$achou" -eq 0 ] && [ "$mediu" -eq 0 ] && [ ! -e "$pasta_inst" ] &&
     grep -q 'um antivírus ou uma política do Windows pode ter bloqueado' "$visto_file" && ! grep -q 'não fechou a tempo' "$visto_file"; then
    ok "release cujo programa não roda da pasta temporária: /S e /P saem com 2, nada é instalado; a falha diz o que houve e, em /P, aparece inteira ($medida)"
  else
    bad "release cujo programa não roda: /S $code_s, /P $code_p, texto $achou, medida $mediu ($medida), pasta $([ -e "$pasta_inst" ] && echo criada || echo ausente); visto: $(tr '\n' '|' <"$visto_file")"
  fi
else
  bad "o instalador de teste com um programa que não roda não foi feito (veja $log)"
fi

coleta_liga
# --- An update from a copy in Downloads whose install fails (a file with the install's name
# stands for an install Windows refused): the copy that handed over runs again, and the
# installer's words say what is true.
: >"$pasta_inst"
if abre_zantor "$baixado_win"; then
  pid_baixado=$(baixado_pids | head -n 1)
  r=$(ipc atualizacao_verificar)
  [ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "0.3.0" ] || bad "a cópia em Downloads não achou a 0.3.0: $(tr '\n' ' ' <<<"$r")"
  antes=$(paginas_ate_agora)
  IPC_LIMITE=120 ipc atualizacao_instalar >/dev/null
  inicio_falha=$(date +%s)
  espera_texto "Nada foi instalado em $instalado" 90
  achou_texto=$?
  tela atualizacao-downloads-texto
  if espera_pagina "$antes" 60 && [ "$(status_de "$(ipc opt_state)")" = 200 ] && [ -n "$(baixado_pids)" ] &&
     ! vivo "$pid_baixado" && [ "$achou_texto" -eq 0 ] &&
     grep -q 'O Zantor foi aberto de novo' "$visto_file" && ! grep -q 'continua como estava' "$visto_file" &&
     [ -z "$(linhas_internas)" ]; then
    ok "atualização de uma cópia em Downloads que falha: o Zantor de Downloads abre de novo e responde ($(( $(date +%s) - inicio_falha )) s); o texto diz que nada foi instalado e que ele foi aberto de novo, sem linhas internas"
  else
    tela atualizacao-downloads-falhou
    bad "atualização de Downloads que falha: texto $(tr '\n' '|' <<<"$(cat "$visto_file")"); cópia de Downloads $(baixado_pids | tr '\n' ' ')"
  fi
else
  bad "a cópia em Downloads não abriu"
fi
rm -f "$pasta_inst"
coleta_desliga

# --- A copy in Downloads open, with its Turbo, while Zantor is installed: it is closed in order,
# and the installed copy opens in its place once the silent install is done. Start with Windows
# named a second download of it, and now names the install.
antes_turbo=$(estado_turbo)
w reg add "$chave_run" /v Zantor /d "\"$baixado_win\" --bandeja" /f
fechados=$(diario_tem 'encerramento do app')
liga_turbo || bad "o Turbo não ligou na cópia de Downloads"
ligado=$(estado_turbo)
antes=$(paginas_ate_agora)
timeout 180 "$wine" 'C:\zt\Zantor-0.2.0.exe' /S </dev/null >>"$log" 2>&1
code=$?
# The copy in Downloads, its profile closed, may take a while to end on a busy machine (17 s at
# five times the cores).
espera_sem baixado_pids 60
if [ "$code" -eq 0 ] && espera_pagina "$antes" 60 && [ -n "$(copia_pid)" ] && [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
  ok "instalação silenciosa que fechou o Zantor de Downloads: a cópia instalada abriu no lugar dele"
else
  bad "instalação silenciosa sobre a cópia de Downloads: código $code, cópia instalada $(copia_pid), páginas $(paginas_ate_agora) (antes $antes)"
fi
# Closed in order again, as the installer's own mode does it, for the next steps to start it.
timeout 120 "$wine" "$instalado\\Zantor.exe" --zt-instalacao fechar "$instalado" </dev/null >>"$log" 2>&1 ||
  bad "a cópia instalada não fechou pelo modo do instalador: código $?"
espera_sem_zantor 30
if [ "$code" -eq 0 ] && [ "$ligado" != "$antes_turbo" ] && [ -z "$(baixado_pids)" ] &&
   [ "$(estado_turbo)" = "$antes_turbo" ] && [ "$(diario_tem 'encerramento do app')" -gt "$fechados" ]; then
  ok "a cópia aberta em Downloads, com o Turbo ligado, foi fechada em ordem pela instalação (Turbo desfeito, diário)"
else
  bad "cópia de Downloads durante a instalação: código $code, ainda roda: $(baixado_pids | tr '\n' ' '), Turbo $(estado_turbo) (antes $antes_turbo, ligado $ligado), fechamentos no diário $(diario_tem 'encerramento do app') (antes $fechados)"
fi
if [ "$code" -eq 0 ] && [ -f "$pasta_inst/Zantor.exe" ] && [ -f "$pasta_inst/Desinstalar.exe" ] &&
   [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.2.0 ]; then
  ok "instalação silenciosa: Zantor.exe e Desinstalar.exe em C:\\Program Files\\Zantor"
else
  bad "instalação silenciosa: código $code; $(ls "$pasta_inst" 2>&1 | tr '\n' ' ')"
fi
esperado=(
  "DisplayName=Zantor" "DisplayVersion=0.2.0" "Publisher=Tessmark"
  "DisplayIcon=$instalado\\Zantor.exe,0" "InstallLocation=$instalado"
  "UninstallString=\"$desinstalar\" _?=$instalado" "QuietUninstallString=\"$desinstalar\" /S _?=$instalado"
  "NoModify=0x1" "NoRepair=0x1"
)
errados=""
for par in "${esperado[@]}"; do
  nome=${par%%=*}
  [ "$(reg_get "$chave_desinst" "$nome")" = "${par#*=}" ] || errados="$errados $nome=$(reg_get "$chave_desinst" "$nome")"
done
tamanho=$(reg_get "$chave_desinst" EstimatedSize)
[ -n "$tamanho" ] && [ $(( tamanho )) -gt 1000 ] || errados="$errados EstimatedSize=$tamanho"
if [ -z "$errados" ]; then ok "entrada de Desinstalar com nome, versão, editor, ícone, pasta e comandos"; else bad "entrada de Desinstalar:$errados"; fi
atalho="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Zantor.lnk"
if [ -f "$atalho" ]; then ok "atalho no menu Iniciar de todas as contas"; else bad "sem atalho em $atalho"; fi
run=$(reg_get "$chave_run" Zantor)
if [ "$run" = "\"$instalado\\Zantor.exe\" --bandeja" ]; then
  ok "Iniciar com o Windows, que abria \"Zantor (1).exe\" de Downloads, passou a abrir a cópia instalada"
else
  bad "valor Run depois da instalação: $run"
fi
if [ -z "$(sobras_ns)" ]; then
  ok "as instalações não deixam pastas ns*.tmp na pasta temporária"
else
  bad "sobras na pasta temporária: $(sobras_ns | tr '\n' ' ')"
fi

# A process that stands for a copy of the install in another account (Wine runs every process in
# one session): the test releases' installer mode takes it for one when ZT_TESTE_OUTRA_CONTA names
# it. The helper holds a file of its own meanwhile; outra_pid is its Windows process id.
outra_marca="$trabalho/outra-conta"
outra_fim="$trabalho/outra-conta-fim"
: >"$drive/zt/outra-conta.txt"
outra_conta=""
outra_pid=""
outra_conta_liga() {
  local vez
  outra_pid=""
  for vez in 1 2; do
    rm -f "$outra_marca" "$outra_fim"
    "$wine" 'C:\zt\janelas.exe' segurar 'C:\zt\outra-conta.txt' "Z:${outra_marca//\//\\}" "Z:${outra_fim//\//\\}" </dev/null >>"$log" 2>&1 &
    outra_conta=$!
    for _ in $(seq 1 600); do [ -s "$outra_marca" ] && break; sleep 0.1; done
    outra_pid=$(cat "$outra_marca" 2>/dev/null)
    [ -n "$outra_pid" ] && return 0
    # Started and gave no sign in a minute: ended, and tried once more.
    diag "o processo que faz as vezes da outra conta não começou (tentativa $vez)"
    : >"$outra_fim"
    kill "$outra_conta" 2>/dev/null
    wait "$outra_conta" 2>/dev/null
  done
  bad "o processo que faz as vezes da outra conta não começou"
  return 1
}
outra_conta_desliga() { : >"$outra_fim"; wait "$outra_conta" 2>/dev/null; }
outra_conta_liga

# --- The installed program runs and switches the Turbo on; the installer its update starts
# inherits the stand-in for a copy in another account.
antes=$(paginas_ate_agora)
ZT_TESTE_OUTRA_CONTA="$outra_pid" "$wine" "$instalado\\Zantor.exe" </dev/null >>"$log" 2>&1 &
disown $! 2>/dev/null
if [ -n "$outra_pid" ] && espera_pagina "$antes" 60 && liga_turbo; then
  ligado=$(estado_turbo)
  if [ "$ligado" != "$antes_turbo" ]; then
    ok "o Zantor instalado abre e liga o Turbo (mouse e Game Bar: $antes_turbo -> $ligado)"
  else
    bad "o Turbo ligou mas nada mudou ($ligado)"
  fi
else
  bad "o Zantor instalado não abriu ou não ligou o Turbo (veja $log)"
  fim
fi
pid_velho=$(zantor_pids | head -n 1)
exe_antes=$(sha256sum "$pasta_inst/Zantor.exe" | cut -d' ' -f1)

# --- An update whose package was changed after signing: refused, nothing replaced.
printf 'x' | dd of="$www/pacotes/Zantor-0.3.0.exe" bs=1 seek=4096 conv=notrunc status=none
r=$(ipc atualizacao_verificar)
if [ "$(status_de "$r")" = 200 ] && [ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "0.3.0" ]; then
  ok "a verificação acha a 0.3.0 no servidor HTTPS de teste"
else
  bad "verificação: $(tr '\n' ' ' <<<"$r")"
fi
r=$(IPC_LIMITE=120 ipc atualizacao_instalar)
if [ "$(status_de "$r")" = 400 ] && grep -q 'a assinatura do pacote não confere' <<<"$(corpo_de "$r")" &&
   [ "$(status_de "$(ipc opt_state)")" = 200 ] && [ "$(estado_turbo)" = "$ligado" ] &&
   [ "$(sha256sum "$pasta_inst/Zantor.exe" | cut -d' ' -f1)" = "$exe_antes" ] &&
   [ "$(reg_get "$chave_desinst" DisplayVersion)" = 0.2.0 ]; then
  ok "pacote mudado depois de assinado: recusado; o Zantor segue aberto com o Turbo; nada substituído"
else
  bad "pacote adulterado: $(tr '\n' ' ' <<<"$r"); Turbo $(estado_turbo); versão $(reg_get "$chave_desinst" DisplayVersion)"
fi
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$www/pacotes/Zantor-0.3.0.exe"

coleta_liga
# An update that fails once the copy that handed over has ended: that copy runs again (as the
# user, through the shell), the old version stays installed, and the words say what happened:
# whole on the passive installer's page (its label's size against its text; the screen saved as
# NOME.png), and on the reopened copy's page (the update card's note).
# The release offered is $oferta (0.3.0 unless set).
atualizacao_que_falha() {  # atualizacao_que_falha TEXT NOME: 0 when all of it holds, else $falhou says why
  local antes r medida="" nota versao=${oferta:-0.3.0}
  falhou=""
  r=$(ipc atualizacao_verificar)
  [ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "$versao" ] ||
    { diag "verificação falhou em $url_porta"; falhou="verificação: $(tr '\n' ' ' <<<"$r") (veja $log)"; return 1; }
  pid_velho=$(zantor_pids | head -n 1)
  antes=$(paginas_ate_agora)
  IPC_LIMITE=120 ipc atualizacao_instalar >/dev/null
  espera_texto "$1" 90 || { falhou="o texto não apareceu: $(tr '\n' '|' <"$visto_file")"; return 1; }
  for _ in $(seq 1 20); do
    medida=$(janelas medir Zantor "$1") && break
    sleep 0.5
  done
  tela "$2"
  grep -q '; cabe$' <<<"$medida" || { falhou="o texto não cabe na página do instalador: $medida"; return 1; }
  espera_pagina "$antes" 60 || { falhou="nenhuma cópia abriu de novo"; return 1; }
  diag "aberta de novo: $url_porta"
  [ "$(status_de "$(ipc opt_state)")" = 200 ] || { falhou="a cópia aberta de novo não responde"; return 1; }
  ! vivo "$pid_velho" || { falhou="a cópia que entregou ainda roda"; return 1; }
  grep -q 'O Zantor foi aberto de novo, e a atualização pode ser feita de novo' "$visto_file" ||
    { falhou="o texto não diz que o Zantor abriu de novo: $(tr '\n' '|' <"$visto_file")"; return 1; }
  [ -z "$(linhas_internas)" ] || { falhou="linhas internas na página: $(linhas_internas | tr '\n' '|')"; return 1; }
  [ "$(reg_get "$chave_desinst" DisplayVersion)" = 0.2.0 ] && [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.2.0 ] ||
    { falhou="a versão instalada mudou"; return 1; }
  # The installer's end took back what would have brought Zantor back at the next sign-in.
  for _ in $(seq 1 300); do [ -z "$(reg_get "$chave_volta" Zantor)" ] && break; sleep 0.1; done
  [ -z "$(reg_get "$chave_volta" Zantor)" ] || { falhou="o RunOnce ficou: $(reg_get "$chave_volta" Zantor)"; return 1; }
  nota=$(corpo_de "$(ipc atualizacao_estado)")
  [ "$(jq -r '.falhou.versao' <<<"$nota" 2>/dev/null)" = "$versao" ] && jq -r '.falhou.motivo' <<<"$nota" | grep -qF -- "$1" ||
    { falhou="a página da cópia aberta de novo não diz que a atualização falhou: $nota"; return 1; }
  diag "medida: $medida"
  return 0
}

# --- The install's mode answers that Zantor runs in another account (3).
# Run in this shell (not in $(...)): it moves the page's address to the copy opened again.
if atualizacao_que_falha "O Zantor está aberto em outra conta deste computador" atualizacao-outra-conta-passiva; then
  ok "atualização com o Zantor aberto em outra conta (fechar responde 3): a falha aparece inteira na página do instalador; a cópia que entregou abre de novo, responde e sua página diz que a atualização para 0.3.0 não foi instalada; a 0.2.0 continua instalada"
else
  tela atualizacao-outra-conta
  bad "atualização com outra conta: $falhou"
fi
outra_conta_desliga

# --- The uninstaller held open by another program: its name is said, nothing is changed.
fim_segura="$trabalho/solta"
rm -f "$fim_segura" "$trabalho/segurando"
"$wine" 'C:\zt\janelas.exe' segurar "$desinstalar" "Z:${trabalho//\//\\}\\segurando" "Z:${fim_segura//\//\\}" </dev/null >>"$log" 2>&1 &
segura=$!
for _ in $(seq 1 300); do [ -e "$trabalho/segurando" ] && break; sleep 0.1; done
if [ ! -e "$trabalho/segurando" ]; then
  bad "o Desinstalar.exe não ficou preso"
elif atualizacao_que_falha "O arquivo $desinstalar está em uso por outro programa" atualizacao-arquivo-preso-passiva; then
  ok "atualização com o Desinstalar.exe preso por outro programa: o texto diz qual arquivo, inteiro na página do instalador e na da cópia aberta de novo; nada mudou, a 0.2.0 continua instalada e aberta"
else
  tela atualizacao-arquivo-preso
  bad "atualização com o Desinstalar.exe preso: $falhou"
fi
: >"$fim_segura"
wait "$segura" 2>/dev/null
# That failed update's note, as the installer wrote it, for a later install of 0.3.0 by hand.
cp "$dados/state/atualizacao_falhou.json" "$trabalho/nota-0.3.0.json" 2>>"$log" ||
  bad "a atualização que falhou não deixou sua nota em $dados/state"

# --- An update whose installer cannot run its own program from the temporary folder (an
# antivirus or a policy; here the release made of a file that is not a program): the installer
# writes the failed update's note itself, and the copy it opens again names the update and why.
# (That release is not signed with Authenticode: what it extracts is not collected.)
coleta_desliga
if [ -f "$naoprograma/dist/Zantor-0.4.0.exe" ]; then
  cp "$naoprograma/dist/Zantor-0.4.0.exe" "$www/pacotes/Zantor-0.4.0.exe"
  minisign -S -s "$chaves/release.key" -m "$www/pacotes/Zantor-0.4.0.exe" -x "$trabalho/0.4.0.minisig" \
    -t "timestamp:$(date +%s) file:Zantor-0.4.0.exe version:0.4.0" </dev/null >>"$log" 2>&1
  jq --arg s "$(base64 -w0 "$trabalho/0.4.0.minisig")" --arg u "https://localhost:$porta/pacotes/Zantor-0.4.0.exe" \
    '.version = "0.4.0" | .platforms["windows-x86_64"].signature = $s | .platforms["windows-x86_64"].url = $u' \
    "$trabalho/0.3.0/latest.json" >"$www/atualizacao/latest.json"
  if oferta=0.4.0 atualizacao_que_falha "O instalador não conseguiu rodar o Zantor novo a partir da pasta temporária" \
       atualizacao-programa-bloqueado-passiva; then
    ok "atualização cujo instalador não consegue rodar o próprio programa: o instalador anota a falha ele mesmo, e a cópia aberta de novo diz que a atualização para 0.4.0 não foi instalada e por quê"
  else
    tela atualizacao-programa-bloqueado
    bad "atualização com o programa do instalador bloqueado: $falhou"
  fi
  cp "$trabalho/0.3.0/latest.json" "$www/atualizacao/latest.json"
else
  bad "não há a release de um programa que não roda para a atualização bloqueada"
fi
# Its page shows the failure a while longer; it ends (with its folder) before collecting again.
for _ in $(seq 1 600); do [ -z "$(do_prefixo -f 'Zantor-0.4.0-instalador')" ] && break; sleep 0.1; done
coleta_liga

# --- An update whose installer dies at its start, before its first step (an antivirus took its
# file; here its data damaged after the signature was made for it: NSIS's own check stops it with
# an English box): the program waits for the installer's sign of life, ends it when none comes,
# and stays, saying that the update did not start; the Turbo it switched off for the update is on
# again, as it was, and nothing of the installer stays in the temporary folder.
corrompido="$www/pacotes/Zantor-0.3.0.exe"
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$corrompido"
printf 'x' | dd of="$corrompido" bs=1 seek=$(( $(stat -c %s "$corrompido") / 2 )) conv=notrunc status=none
minisign -S -s "$chaves/release.key" -m "$corrompido" -x "$trabalho/corrompido.minisig" \
  -t "timestamp:$(date +%s) file:Zantor-0.3.0.exe version:0.3.0" </dev/null >>"$log" 2>&1
jq --arg s "$(base64 -w0 "$trabalho/corrompido.minisig")" '.platforms["windows-x86_64"].signature = $s' \
  "$trabalho/0.3.0/latest.json" >"$www/atualizacao/latest.json"
liga_turbo || bad "o Turbo não ligou antes do instalador que morre"
turbo_morto=$(estado_turbo)
pid_velho=$(zantor_pids | head -n 1)
porta_antes=$url_porta
r=$(ipc atualizacao_verificar)
inicio_morto=$(date +%s)
ns_antes=$(sobras_ns)
IPC_LIMITE=120 ipc atualizacao_instalar >"$trabalho/instalar-morto.txt" &
instalar_morto=$!
# Another NSIS installer (a game launcher's, a driver's) starts meanwhile: its plug-ins folder,
# nothing of it open between its plug-in calls, is never taken.
sleep 2
outro_ns="$temp_dir/nsOutro1.tmp"
mkdir -p "$outro_ns"
printf 'MZ de outro instalador' >"$outro_ns/System.dll"
printf 'MZ de outro instalador' >"$outro_ns/setup.exe"
sleep 8
tela atualizacao-instalador-morto  # NSIS's own box, over which nothing of Zantor has ended
wait "$instalar_morto"
r=$(cat "$trabalho/instalar-morto.txt")
depois_morto=$(( $(date +%s) - inicio_morto ))
if [ "$(status_de "$r")" = 400 ] && grep -q 'a atualização não foi instalada: o instalador' <<<"$(corpo_de "$r")" &&
   grep -q 'O Zantor continua aberto' <<<"$(corpo_de "$r")" && [ "$depois_morto" -lt 60 ] &&
   vivo "$pid_velho" && [ "$url_porta" = "$porta_antes" ] && [ "$(status_de "$(ipc opt_state)")" = 200 ] &&
   [ "$(reg_get "$chave_desinst" DisplayVersion)" = 0.2.0 ] && [ -z "$(do_prefixo -f 'Zantor-0.3.0-instalador')" ] &&
   [ "$(estado_turbo)" = "$turbo_morto" ] && grep -q 'O Turbo Competitivo, desligado para a atualização, foi ligado de novo' <<<"$r" &&
   [ "$(sobras_ns | grep -v '/nsOutro1\.tmp$')" = "$ns_antes" ] && [ -f "$outro_ns/System.dll" ] && [ -f "$outro_ns/setup.exe" ]; then
  ok "atualização cujo instalador morre ao começar: o Zantor não fechou e responde de novo em ${depois_morto} s, dizendo que a atualização não começou e que o Turbo desligado para ela foi ligado de novo (como estava); o instalador foi encerrado, nada dele ficou na pasta temporária e a pasta de outro instalador NSIS aberto enquanto isso ficou"
else
  bad "instalador que morre ao começar: $(tr '\n' ' ' <<<"$r") em ${depois_morto} s; cópia $(vivo "$pid_velho" && echo viva || echo fechada), opt_state $(status_de "$(ipc opt_state)"), instaladores $(do_prefixo -f 'Zantor-0.3.0-instalador' | tr '\n' ' '), Turbo $(estado_turbo) (antes $turbo_morto), sobras $(sobras_ns | tr '\n' ' ') (antes: $(tr '\n' ' ' <<<"$ns_antes")), a do outro instalador: $(ls "$outro_ns" 2>&1 | tr '\n' ' ')"
fi
rm -rf "$outro_ns"
cp "$trabalho/0.3.0/latest.json" "$www/atualizacao/latest.json"
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$corrompido"

# --- An update whose installer is ended right after its handover (End task on a window that seems
# stuck, an antivirus, the session's end): the copy that handed over ends as it should, and
# nothing else would bring Zantor back. The installer wrote, at its handover, the failed update's
# note naming its plug-ins folder, and a RunOnce value: at the next sign-in (here its command is run
# as Windows runs it) Zantor starts, says that the update was not installed and why, and removes
# that folder, while another NSIS installer's folder beside it stays.
liga_turbo || bad "o Turbo não ligou antes do instalador encerrado na entrega"
pid_velho=$(zantor_pids | head -n 1)
r=$(ipc atualizacao_verificar)
[ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "0.3.0" ] || bad "verificação antes da entrega: $(tr '\n' ' ' <<<"$r")"
ns_antes=$(sobras_ns)
IPC_LIMITE=120 ipc atualizacao_instalar >/dev/null &
instalar_entrega=$!
# The installer is held at its handover: its worker (fechar, from its plug-ins folder), which waits
# for the copy handing over to end before any file is replaced, is stopped as it starts, and let go
# once the installer is ended. Reading the page's words takes seconds on a busy machine; without
# the hold, the installer could replace the files meanwhile.
trabalhador_pids() { do_prefixo -f 'zantor\\Zantor\.exe --zt-instalacao'; }
parado=""
for _ in $(seq 1 1800); do
  parado=$(trabalhador_pids)
  [ -n "$parado" ] && { kill -STOP $parado 2>/dev/null; break; }
  sleep 0.05
done
[ -n "$parado" ] || diag "o trabalhador do instalador não apareceu"
# Past the handover the progress page says it closes the Zantor that was open.
if espera_texto "Fechando o Zantor aberto" 90; then
  for p in $(do_prefixo -f 'Zantor-0\.3\.0-instalador'); do kill -9 "$p" 2>/dev/null; done
  morto_em=$(date +%s)
else
  bad "o instalador não chegou à entrega: $(tr '\n' '|' <"$visto_file")"
  morto_em=""
fi
[ -n "$parado" ] && kill -CONT $parado 2>/dev/null
wait "$instalar_entrega" 2>/dev/null
# The copy handing over ends by itself; the installer's own worker ends once it has.
espera_sem_zantor 60
espera_sem trabalhador_pids 90
pasta_ns=$(jq -r '.pasta // empty' "$dados/state/atualizacao_falhou.json" 2>/dev/null)
volta=$(reg_get "$chave_volta" Zantor)
nota_motivo=$(jq -r '.motivo // empty' "$dados/state/atualizacao_falhou.json" 2>/dev/null)
if [ -n "$morto_em" ] && [ -z "$(zantor_pids)" ] && ! vivo "$pid_velho" && [ "$volta" = "\"$instalado\\Zantor.exe\"" ] &&
   grep -q 'foi fechado antes de terminar' <<<"$nota_motivo" && [ -n "$pasta_ns" ] &&
   [ -f "$temp_dir/$pasta_ns/zantor/Zantor.exe" ] && [ "$(reg_get "$chave_desinst" DisplayVersion)" = 0.2.0 ]; then
  ok "instalador encerrado logo depois da entrega: nenhum Zantor roda, o RunOnce traz o Zantor no próximo login, a nota diz que o instalador foi fechado e nomeia a pasta $pasta_ns, que ficou na pasta temporária"
else
  bad "instalador encerrado na entrega: Zantor rodando $(zantor_pids | tr '\n' ' '), RunOnce \"$volta\", nota $(cat "$dados/state/atualizacao_falhou.json" 2>&1), pasta $(ls "$temp_dir/$pasta_ns" 2>&1 | tr '\n' ' '), versão $(reg_get "$chave_desinst" DisplayVersion)"
fi
outro_ns="$temp_dir/nsOutro2.tmp"
mkdir -p "$outro_ns/zantor"
printf 'MZ de outro instalador' >"$outro_ns/System.dll"
printf 'MZ de outro instalador' >"$outro_ns/setup.exe"
# The next sign-in: Windows deletes the RunOnce value, then runs its command.
w reg delete "$chave_volta" /v Zantor /f
antes=$(paginas_ate_agora)
"$wine" "$instalado\Zantor.exe" </dev/null >>"$log" 2>&1 &
disown $! 2>/dev/null
if espera_pagina "$antes" 60; then
  nota=$(corpo_de "$(ipc atualizacao_estado)")
  if [ "$(jq -r '.falhou.versao' <<<"$nota" 2>/dev/null)" = 0.3.0 ] &&
     jq -r '.falhou.motivo' <<<"$nota" | grep -q 'O instalador da atualização foi fechado antes de terminar' &&
     [ -n "$pasta_ns" ] && [ ! -e "$temp_dir/$pasta_ns" ] && [ -f "$outro_ns/setup.exe" ] && [ -f "$outro_ns/System.dll" ] &&
     [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
    ok "no próximo login o Zantor abre, diz que a atualização para 0.3.0 não foi instalada porque o instalador foi fechado, e tira da pasta temporária a pasta do instalador ($pasta_ns), deixando a de outro instalador NSIS"
  else
    bad "depois do instalador encerrado: nota $nota; pasta do instalador $(ls -d "$temp_dir/$pasta_ns" 2>&1); a do outro $(ls "$outro_ns" 2>&1 | tr '\n' ' ')"
  fi
else
  bad "o Zantor do RunOnce não abriu"
fi
rm -rf "$outro_ns"
# What the next update's check drops, before it runs.
rm -f "$dados/state/atualizacao_falhou.json"

# --- The real update: the old copy ends in order by itself, the new one starts and answers.
liga_turbo || bad "o Turbo não ligou de novo na 0.2.0"
pid_velho=$(zantor_pids | head -n 1)
antes=$(paginas_ate_agora)
r=$(ipc atualizacao_verificar)
[ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "0.3.0" ] || bad "segunda verificação: $(tr '\n' ' ' <<<"$r")"
r=$(IPC_LIMITE=120 ipc atualizacao_instalar)
# The copy handing over ends at once, by itself (the installer waits for it without asking it).
fim_entrega=""
for i in $(seq 1 300); do
  vivo "$pid_velho" || { fim_entrega=$(( i / 10 )); break; }
  sleep 0.1
done
if [ -n "$fim_entrega" ] && [ "$fim_entrega" -lt 20 ]; then
  ok "a cópia que entregou terminou sozinha ${fim_entrega} s depois de iniciar o instalador"
else
  bad "a cópia que entregou ainda rodava $([ -n "$fim_entrega" ] && echo "$fim_entrega s" || echo "30 s") depois de iniciar o instalador"
fi
if espera_pagina "$antes" 180 && [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
  versao=$(reg_get "$chave_desinst" DisplayVersion)
  if [ "$versao" = 0.3.0 ] && [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.3.0 ] &&
     ! vivo "$pid_velho" && [ "$(estado_turbo)" = "$antes_turbo" ] &&
     [ "$(status_de "$(ipc atualizacao_verificar)")" = 200 ] && [ -z "$(reg_get "$chave_volta" Zantor)" ]; then
    ok "atualização: a cópia velha fechou em ordem (Turbo desfeito), a 0.3.0 está instalada, a nova cópia responde e nada ficou para abrir o Zantor no próximo login"
  else
    bad "atualização: versão $versao, cópia velha $(vivo "$pid_velho" && echo viva || echo fechada), Turbo $(estado_turbo) (antes $antes_turbo), RunOnce \"$(reg_get "$chave_volta" Zantor)\""
  fi
else
  tela atualizacao-falhou
  bad "atualização: nenhuma cópia nova respondeu (resposta: $(tr '\n' ' ' <<<"$r"); tela em $shots/atualizacao-falhou.png)"
fi

if [ -f "$pasta_inst/PresentMon.exe" ] && cmp -s "$pasta_inst/PresentMon.exe" "$presentmon" &&
   [ -f "$pasta_inst/PresentMon-LICENCA.txt" ] && assinado "$pasta_inst/Zantor.exe" && assinado "$pasta_inst/Desinstalar.exe"; then
  ok "a 0.3.0 pôs o PresentMon conferido e sua licença ao lado do Zantor.exe; o Zantor.exe e o desinstalador estão assinados"
else
  bad "arquivos da 0.3.0: $(ls "$pasta_inst" | tr '\n' ' ')"
fi
coleta_desliga

# --- An older release over a newer one: refused without a question (exit code 7), nothing
# changed, the running copy left alone.
pid_novo=$(copia_pid)
timeout 180 "$wine" 'C:\zt\Zantor-0.2.0.exe' /S </dev/null >>"$log" 2>&1
code=$?
estado_novo=$(status_de "$(ipc opt_state)")
if [ "$code" -eq 7 ] && [ "$(reg_get "$chave_desinst" DisplayVersion)" = 0.3.0 ] &&
   [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.3.0 ] && [ -n "$pid_novo" ] && vivo "$pid_novo" &&
   [ "$estado_novo" = 200 ]; then
  ok "Zantor-0.2.0.exe /S sobre a 0.3.0: recusado (código 7), a 0.3.0 continua instalada e aberta"
else
  bad "versão mais antiga por cima: código $code, DisplayVersion $(reg_get "$chave_desinst" DisplayVersion), arquivo $(versao_de "$pasta_inst/Zantor.exe"), cópia ${pid_novo:-nenhuma} $(vivo "${pid_novo:-0}" && echo viva || echo fechada), opt_state $estado_novo"
fi

nota_arquivo="$dados/state/atualizacao_falhou.json"

coleta_liga
# --- The installer again, passive, by hand over the running copy: asked to end as at the end of a
# Windows session, it closes its profile; the installer starts a new copy. A frame-capture
# program the install does not carry, left in "resources", goes. An update that failed before
# (its note, put back as the failed update left it) is no longer said: the install removes it.
cp "$trabalho/nota-0.3.0.json" "$nota_arquivo" 2>>"$log"
mkdir -p "$pasta_inst/resources"
cp "$exe" "$pasta_inst/resources/PresentMon.exe"
liga_turbo || bad "o Turbo não ligou na cópia nova"
fechados=$(diario_tem 'encerramento do app')
antes=$(paginas_ate_agora)
timeout 180 "$wine" 'C:\zt\Zantor-0.3.0.exe' /P </dev/null >>"$log" 2>&1
code=$?
if [ "$code" -eq 0 ] && espera_pagina "$antes" 60 && [ "$(diario_tem 'encerramento do app')" -gt "$fechados" ] &&
   [ "$(estado_turbo)" = "$antes_turbo" ] && [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
  ok "/P com o Zantor aberto: ele fechou o perfil (diário), o Turbo foi desfeito e uma cópia nova abriu"
else
  bad "/P sobre a cópia aberta: código $code, Turbo $(estado_turbo)"
fi
nota=$(corpo_de "$(ipc atualizacao_estado)")
if [ ! -e "$nota_arquivo" ] && [ "$(jq -c '.falhou' <<<"$nota" 2>/dev/null)" = null ]; then
  ok "a atualização para 0.3.0 que falhou, e depois a 0.3.0 instalada à mão: a nota foi removida pela instalação e a cópia nova abre no Otimizador"
else
  bad "nota depois da 0.3.0 instalada à mão: $nota; arquivo $([ -e "$nota_arquivo" ] && echo ficou || echo foi)"
fi
if [ ! -e "$pasta_inst/resources" ] && cmp -s "$pasta_inst/PresentMon.exe" "$presentmon"; then
  ok "um PresentMon deixado em resources foi removido pela instalação; o da release ficou"
else
  bad "resources depois da instalação: $(ls "$pasta_inst/resources" 2>&1 | tr '\n' ' ')"
fi

# --- The installer by hand, with its pages, over the running copy while another program holds
# the uninstaller: the failure is said in a message that names the file, and the copy it closed
# runs again.
rm -f "$fim_segura" "$trabalho/segurando"
"$wine" 'C:\zt\janelas.exe' segurar "$desinstalar" "Z:${trabalho//\//\\}\\segurando" "Z:${fim_segura//\//\\}" </dev/null >>"$log" 2>&1 &
segura=$!
for _ in $(seq 1 300); do [ -e "$trabalho/segurando" ] && break; sleep 0.1; done
pid_aberto=$(zantor_pids | head -n 1)
antes=$(paginas_ate_agora)
"$wine" 'C:\zt\Zantor-0.3.0.exe' </dev/null >>"$log" 2>&1 &
interativo=$!
passos=""
espera_texto "Instalar" 60 && passos="${passos}boas-vindas " && tela instalador-boas-vindas
janelas clicar Zantor Instalar >/dev/null
if espera_texto "está em uso por outro programa" 120; then
  passos="${passos}aviso "
  sleep 2
  tela instalador-arquivo-em-uso
  aviso=$(cat "$visto_file")
  janelas clicar Zantor OK >/dev/null
fi
sleep 1
tela instalador-depois-do-aviso
# Closed as a user would: its close button, confirming a cancel when asked.
for _ in $(seq 1 20); do
  kill -0 "$interativo" 2>/dev/null || break
  janelas clicar Zantor Fechar >/dev/null || janelas clicar Zantor Sim >/dev/null || janelas clicar Zantor Yes >/dev/null ||
    janelas clicar Zantor Cancelar >/dev/null
  sleep 1
done
kill "$interativo" 2>/dev/null
if [ "$passos" = "boas-vindas aviso " ] && grep -qF "O arquivo $desinstalar está em uso por outro programa" <<<"$aviso" &&
   grep -q 'O Zantor que estava aberto foi aberto de novo' <<<"$aviso" && espera_pagina "$antes" 60 &&
   ! vivo "$pid_aberto" && [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
  ok "instalação com páginas sobre a cópia aberta, com o Desinstalar.exe preso: a mensagem nomeia o arquivo e a cópia fechada abre de novo"
else
  bad "instalação com páginas: passos $passos; aviso $(tr '\n' '|' <<<"${aviso:-}")"
fi
: >"$fim_segura"
wait "$segura" 2>/dev/null
coleta_desliga

# --- "fechar" answers each of its codes, run as the installer runs it (the installed program's
# own mode), against the copy that runs now: another account's copy (3, the test build's
# stand-in), a copy as administrator of another account that nothing reaches (10, the stand-in:
# Wine has no integrity levels), a copy that hangs (4: its process stopped), a worker-mode
# process that outlives the closed copy (9: a stand-in program of that name in a folder of its
# own), a copy as administrator of this account, closed through its end request (0, the
# stand-in for the message filter; the event is real), and nothing running (0).
fechar_codigo() { timeout 120 "$wine" "$instalado\\Zantor.exe" --zt-instalacao fechar "$@" </dev/null >>"$log" 2>&1; echo $?; }
codigos=""
[ -n "$(copia_pid)" ] || abre_zantor || codigos="$codigos nenhuma cópia abriu;"
sessao_pid=$(janelas sessoes | head -n 1)
outra_conta_liga
c=$(ZT_TESTE_OUTRA_CONTA="$outra_pid" fechar_codigo "$instalado"); [ "$c" = 3 ] || codigos="$codigos outra conta $c;"
outra_conta_desliga
inicio_codigo=$(date +%s)
c=$(ZT_TESTE_ELEVADO_OUTRA="$sessao_pid" fechar_codigo "$instalado")
[ "$c" = 10 ] && [ $(( $(date +%s) - inicio_codigo )) -lt 20 ] || codigos="$codigos administrador de outra conta $c;"
parado=$(copia_pid)
kill -STOP "$parado" 2>/dev/null
c=$(fechar_codigo "$instalado")
kill -CONT "$parado" 2>/dev/null
[ "$c" = 4 ] || codigos="$codigos travada $c;"
sleep 2
[ "$(status_de "$(ipc opt_state)")" = 200 ] || codigos="$codigos a cópia que travou não responde depois;"
mkdir -p "$drive/zt/falso"
cp "$janelas_exe" "$drive/zt/falso/Zantor.exe"
rm -f "$trabalho/falso-marca" "$trabalho/falso-fim"
# A copy that plays a worker mode (its switch first) and holds a file: a task still ending.
"$wine" 'C:\zt\falso\Zantor.exe' --zt-dpc segurar 'C:\zt\outra-conta.txt' "Z:${trabalho//\//\\}\\falso-marca" "Z:${trabalho//\//\\}\\falso-fim" </dev/null >>"$log" 2>&1 &
falso=$!
for _ in $(seq 1 300); do [ -s "$trabalho/falso-marca" ] && break; sleep 0.1; done
c=$(fechar_codigo 'C:\zt\falso' --lista 'C:\zt\fechados-teste.txt')
: >"$trabalho/falso-fim"
wait "$falso" 2>/dev/null
[ "$c" = 9 ] || codigos="$codigos tarefa terminando $c;"
espera_sem_zantor 30 || codigos="$codigos a cópia não fechou para a tarefa;"
grep -qiF "$instalado\\Zantor.exe" "$drive/zt/fechados-teste.txt" 2>/dev/null || codigos="$codigos a cópia fechada não foi anotada;"
if abre_zantor && liga_turbo; then
  fechados=$(diario_tem 'encerramento do app')
  sessao_pid=$(janelas sessoes | head -n 1)
  c=$(ZT_TESTE_ELEVADO="$sessao_pid" fechar_codigo "$instalado")
  [ "$c" = 0 ] || codigos="$codigos administrador desta conta $c;"
  espera_sem_zantor 30 || codigos="$codigos a cópia como administrador não fechou;"
  [ "$(estado_turbo)" = "$antes_turbo" ] && [ "$(diario_tem 'encerramento do app')" -gt "$fechados" ] ||
    codigos="$codigos a cópia como administrador não fechou em ordem (Turbo $(estado_turbo));"
else
  codigos="$codigos a cópia não abriu de novo;"
fi
c=$(fechar_codigo "$instalado"); [ "$c" = 0 ] || codigos="$codigos nada aberto $c;"
if [ -z "$codigos" ]; then
  ok "fechar responde cada código: 3 outra conta, 10 administrador que nada alcança, 4 cópia travada, 9 tarefa terminando (a cópia fechada anotada), 0 pelo pedido de fim de uma cópia como administrador (Turbo desfeito) e 0 com nada aberto"
else
  bad "códigos do fechar:$codigos"
fi
abre_zantor || bad "o Zantor não abriu depois dos códigos do fechar"

# --- The uninstaller through its registered command, which Settings and scripts run: it runs in
# place and its exit code is its result. With Zantor open in another account it stops (3).
quieto=$(reg_get "$chave_desinst" QuietUninstallString)
outra_conta_liga
ZT_TESTE_OUTRA_CONTA="$outra_pid" timeout 180 "$wine" 'C:\zt\janelas.exe' executar "$quieto" </dev/null >>"$log" 2>&1
code=$?
outra_conta_desliga
if [ "$code" -eq 3 ] && [ -f "$pasta_inst/Zantor.exe" ] && [ -n "$(reg_get "$chave_desinst" DisplayName)" ]; then
  ok "desinstalação pelo comando registrado com o Zantor aberto em outra conta: código 3, nada removido"
else
  bad "desinstalação com outra conta: código $code; $(ls "$pasta_inst" 2>&1 | tr '\n' ' ')"
fi
[ -n "$(zantor_pids)" ] || bad "o Zantor aberto não ficou aberto"

# --- The uninstaller while the program runs.
timeout 180 "$wine" "$desinstalar" /S </dev/null >>"$log" 2>&1
espera_desinstalador
faltou=""
espera_sem_zantor 30 || faltou="$faltou o Zantor ainda roda;"
[ -e "$pasta_inst" ] && faltou="$faltou a pasta ficou ($(ls "$pasta_inst" | tr '\n' ' '));"
[ -n "$(reg_get "$chave_desinst" DisplayName)" ] && faltou="$faltou a entrada ficou;"
[ -e "$atalho" ] && faltou="$faltou o atalho ficou;"
[ -n "$(reg_get "$chave_run" Zantor)" ] && faltou="$faltou o valor Run ficou;"
[ -d "$dados" ] || faltou="$faltou os dados foram apagados;"
if [ -z "$faltou" ]; then
  ok "desinstalação com o Zantor aberto: fechado; arquivos, entrada, atalho e valor Run removidos; dados mantidos"
else
  bad "desinstalação com o Zantor aberto:$faltou"
fi

# --- Installed again over the kept data folder, which holds the note of the update to 0.3.0 that
# failed: the install itself removes it (nothing was open, so no copy starts to read it).
mkdir -p "$dados/state" && cp "$trabalho/nota-0.3.0.json" "$nota_arquivo" 2>>"$log"
timeout 180 "$wine" 'C:\zt\Zantor-0.3.0.exe' /S </dev/null >>"$log" 2>&1 || bad "reinstalação: código $?"
if [ -z "$(zantor_pids)" ] && [ ! -e "$nota_arquivo" ]; then
  ok "a 0.3.0 instalada de novo sobre os dados mantidos remove a nota da atualização para 0.3.0 que falhou"
else
  bad "reinstalação sobre os dados com a nota: arquivo $([ -e "$nota_arquivo" ] && echo ficou || echo foi), cópias $(zantor_pids | tr '\n' ' ')"
fi
# The same note left in the data folder (put back) while 0.3.0 starts: the copy drops it, and its
# page does not say that 0.3.0 failed (it opens on Otimizador).
cp "$trabalho/nota-0.3.0.json" "$nota_arquivo" 2>>"$log"

# --- Killed with the Turbo on, then uninstalled through the registered command: what the Turbo
# changed is put back first, the exit code is 0, and nothing of the uninstaller stays behind.
if abre_zantor && liga_turbo && [ "$(estado_turbo)" != "$antes_turbo" ]; then
  nota=$(corpo_de "$(ipc atualizacao_estado)")
  if [ "$(jq -c '.falhou' <<<"$nota" 2>/dev/null)" = null ] && [ ! -e "$nota_arquivo" ]; then
    ok "a nota de uma atualização para 0.3.0 que falhou some quando a 0.3.0 abre: a página não diz que ela falhou"
  else
    bad "a 0.3.0 aberta com a nota da 0.3.0: $nota; arquivo $([ -e "$nota_arquivo" ] && echo ficou || echo foi)"
  fi
  for p in $(zantor_pids); do kill -9 "$p" 2>/dev/null; done
  espera_sem_zantor 30
  sleep 1
  if [ "$(estado_turbo)" = "$antes_turbo" ]; then
    bad "o Turbo já estava desfeito antes da desinstalação (o teste não mostra nada)"
  else
    rm -rf "$temp_dir"/~nsu*.tmp
    quieto=$(reg_get "$chave_desinst" QuietUninstallString)
    timeout 180 "$wine" 'C:\zt\janelas.exe' executar "$quieto" </dev/null >>"$log" 2>&1
    code=$?
    espera_desinstalador
    for _ in $(seq 1 600); do [ -e "$pasta_inst" ] || break; sleep 0.1; done
    # NSIS runs the elevated part from a copy of its own, which only the next restart removes
    # (an administrator's pending delete); no other copy stays behind.
    pendentes=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations \
      </dev/null 2>>"$log" | tr -d '\r')
    sobras_nsu=""
    for f in "$temp_dir"/~nsu*.tmp/*; do
      [ -e "$f" ] || continue
      grep -qiF "${f#"$temp_dir"/}" <<<"${pendentes//\\//}" || sobras_nsu="$sobras_nsu ${f#"$temp_dir"/}"
    done
    if [ "$code" -eq 0 ] && [ "$(estado_turbo)" = "$antes_turbo" ] && [ ! -e "$pasta_inst" ] && [ -z "$sobras_nsu" ]; then
      ok "Zantor morto com o Turbo ligado: a desinstalação pelo comando registrado desfez o Turbo ($(estado_turbo)), removeu tudo (o Desinstalar.exe também) e saiu com 0; nada dela fica na pasta temporária além do que o Windows apaga ao reiniciar"
    else
      bad "depois de morto e desinstalado: código $code, Turbo $(estado_turbo) (antes $antes_turbo), pasta $(ls "$pasta_inst" 2>&1 | tr '\n' ' '), sobras na temporária:$sobras_nsu"
    fi
  fi
else
  bad "a cópia reinstalada não abriu ou não ligou o Turbo"
fi

# --- /APAGARDADOS: the data folder and the web view's profile go.
timeout 180 "$wine" 'C:\zt\Zantor-0.3.0.exe' /S </dev/null >>"$log" 2>&1 || bad "reinstalação: código $?"
mkdir -p "$perfil_web/EBWebView" && echo x >"$perfil_web/EBWebView/teste"
if [ -d "$dados" ]; then
  timeout 180 "$wine" "$desinstalar" /S /APAGARDADOS </dev/null >>"$log" 2>&1
  espera_desinstalador
  if [ ! -e "$dados" ] && [ ! -e "$perfil_web" ] && [ ! -e "$pasta_inst" ]; then
    ok "/APAGARDADOS: a pasta de dados e o perfil do navegador foram apagados com o programa"
  else
    bad "/APAGARDADOS: dados $([ -e "$dados" ] && echo ficaram || echo foram), perfil $([ -e "$perfil_web" ] && echo ficou || echo foi)"
  fi
else
  bad "não havia pasta de dados para apagar ($dados)"
fi

# --- Every library the signed release's installers extracted and loaded is signed too (Windows
# with Smart App Control refuses an unsigned one); the run saw the plug-ins of the installer's
# two sides and of its pages.
# A copy taken while NSIS was still writing the file (its process ended right after) is the start
# of a whole one of the same name, and does not count.
parcial() {
  local g n
  n=$(stat -c %s "$1")
  for g in "$coleta"/*-"${1##*-}"; do
    [ "$g" != "$1" ] && [ "$(stat -c %s "$g")" -gt "$n" ] && cmp -s -n "$n" "$1" "$g" && assinado "$g" && return 0
  done
  return 1
}
sem_assinatura=""
for f in "$coleta"/*.dll; do
  [ -f "$f" ] || continue
  # The stand-ins for another NSIS installer's folder are no library of the release's.
  case ${f##*/} in nsOutro*) continue ;; esac
  assinado "$f" || parcial "$f" || sem_assinatura="$sem_assinatura ${f##*/}"
done
vistas=$(ls "$coleta" 2>/dev/null | grep -v '^nsOutro' | sed 's/^ns[^-]*-//' | sort -u | tr '\n' ' ')
if [ -z "$sem_assinatura" ] && grep -q 'System.dll' <<<"$vistas" && grep -q 'UserInfo.dll' <<<"$vistas" &&
   grep -q 'nsDialogs.dll' <<<"$vistas"; then
  ok "cada biblioteca que o instalador assinado extrai e carrega está assinada com o certificado da release ($vistas)"
else
  bad "bibliotecas extraídas pelo instalador 0.3.0: sem assinatura:${sem_assinatura:- nenhuma}; vistas: ${vistas:-nenhuma}"
fi

fim
