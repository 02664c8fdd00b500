#!/usr/bin/env bash
# The installer end to end under Wine, as a user lives with it: install, the installed program
# running with the Turbo on, an update through the program's own updater (and one whose package
# was changed after signing), the installer again in passive mode over the running copy, the
# uninstaller while the program runs, after it was killed with the Turbo on, and with
# /APAGARDADOS; and Windows too old for it.
#   scripts/wine-instalador.sh BUILD_DIR
# BUILD_DIR is the Windows build (make windows). Two test releases are built beside it
# (BUILD_DIR-releases: the same sources with a version, a release key made for this run and the
# address of this run's update server), reusing the compiler cache. The update server speaks
# HTTPS on loopback with a certificate from an authority made for this run, which only this
# test's Wine prefix trusts (a copy of the one scripts/wine-tests.sh prepared). The last line is
# "N passed, N failed".
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "uso: $0 PASTA_DO_BUILD" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
exe="$build/app/main/Zantor.exe"
navegador="$build/tests/windows/zantor_navegador_teste.exe"
for f in "$exe" "$navegador"; do
  [ -f "$f" ] || { echo "não encontrei $f (rode make windows antes)" >&2; exit 2; }
done
for tool in makensis minisign osslsigncode exiftool openssl curl jq Xvfb xwd xwdtopnm pnmtopng /usr/bin/python3 cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool não está instalado (scripts/setup.sh instala)" >&2; exit 2; }
done
. "$(dirname "$0")/wine-comum.sh"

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
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

w() { "$wine" "$@" </dev/null >>"$log" 2>&1; }
reg_get() {  # reg_get KEY VALUE: the data, or nothing
  "$wine" reg query "$1" /v "$2" 2>>"$log" </dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *\\(.*\\)\$/\\1/p" | head -n 1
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
    -DZANTOR_UPDATE_PUBKEY="$(base64 -w0 "$chaves/release.pub")" \
    -DZANTOR_UPDATE_ENDPOINTS="https://localhost:$porta/atualizacao/latest.json" >>"$log" 2>&1 || return 1
  # The second release also carries the frame-capture program and is signed with Authenticode.
  local extra=()
  [ "$versao" = 0.3.0 ] && extra=(ZANTOR_AUTHENTICODE_PFX="$assinatura/editor.pfx" ZANTOR_AUTHENTICODE_SENHA="$assinatura/senha"
    ZANTOR_PRESENTMON="$presentmon" ZANTOR_PRESENTMON_LICENCA="$assinatura/LICENCA.txt"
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
usuario=$(ls "$drive/users" | grep -vx Public | head -n 1)
dados="$drive/users/$usuario/AppData/Local/Zantor"
perfil_web="$drive/users/$usuario/AppData/Local/com.tessmark.zantor"

# The page of the latest start: sets url_porta and url_token; waits for a new line after N lines.
url_porta=""
url_token=""
espera_pagina() {  # espera_pagina LINHAS_ANTES SEGUNDOS
  local antes=$1 limite=$(( $2 * 10 )) i linha
  for i in $(seq 1 "$limite"); do
    if [ "$(grep -c . "$paginas")" -gt "$antes" ]; then
      linha=$(grep . "$paginas" | tail -n 1 | tr -d '\r')
      url_porta=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$linha")
      url_token=$(sed -n 's|.*#t=\([0-9a-f]*\)$|\1|p' <<<"$linha")
      [ -n "$url_porta" ] && [ -n "$url_token" ] && return 0
    fi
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
zantor_pids() { do_prefixo -f '^C:\\Program Files\\Zantor\\Zantor\.exe'; }
espera_sem_zantor() {  # espera_sem_zantor SEGUNDOS
  local i
  for i in $(seq 1 $(( $1 * 10 ))); do
    [ -z "$(zantor_pids)" ] && return 0
    sleep 0.1
  done
  return 1
}
# The uninstaller runs on from a copy of its own in the temporary folder: its end is that copy's.
espera_desinstalador() {
  local i
  for i in $(seq 1 1200); do
    [ -z "$(do_prefixo -f 'Temp\\~nsu')$(do_prefixo -if 'Desinstalar\.exe')" ] && return 0
    sleep 0.1
  done
  return 1
}
abre_zantor() {  # starts the installed program as the user would, waits for its page
  local antes
  antes=$(paginas_ate_agora)
  "$wine" "$instalado\\Zantor.exe" </dev/null >>"$log" 2>&1 &
  disown $! 2>/dev/null
  espera_pagina "$antes" 60
}
liga_turbo() {
  local r
  r=$(IPC_LIMITE=60 ipc turbo_on '{"mode":"competitivo"}')
  [ "$(status_de "$r")" = 200 ]
}
versao_de() { exiftool -s3 -ProductVersion "$1" 2>/dev/null | tr -d '[:space:]'; }
diario_tem() { cat "$dados"/logs/actions-*.jsonl 2>/dev/null | grep -c "$1"; }
tela() { xwd -root -silent 2>>"$log" | xwdtopnm 2>>"$log" | pnmtopng >"$shots/$1.png" 2>>"$log"; }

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

# --- Silent install. Start with Windows named a copy once opened from Downloads.
w reg add "$chave_run" /v Zantor /d "\"C:\\users\\$usuario\\Downloads\\Zantor.exe\" --bandeja" /f
timeout 180 "$wine" 'C:\zt\Zantor-0.2.0.exe' /S </dev/null >>"$log" 2>&1
code=$?
if [ "$code" -eq 0 ] && [ -f "$pasta_inst/Zantor.exe" ] && [ -f "$pasta_inst/Desinstalar.exe" ] &&
   [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.2.0 ]; then
  ok "instalação silenciosa: Zantor.exe e Desinstalar.exe em C:\\Program Files\\Zantor"
else
  bad "instalação silenciosa: código $code; $(ls "$pasta_inst" 2>&1 | tr '\n' ' ')"
fi
esperado=(
  "DisplayName=Zantor" "DisplayVersion=0.2.0" "Publisher=Tessmark"
  "DisplayIcon=$instalado\\Zantor.exe,0" "InstallLocation=$instalado"
  "UninstallString=\"$desinstalar\"" "QuietUninstallString=\"$desinstalar\" /S"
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
  ok "Iniciar com o Windows passou a abrir a cópia instalada"
else
  bad "valor Run depois da instalação: $run"
fi

# --- The installed program runs and switches the Turbo on.
antes_turbo=$(estado_turbo)
if abre_zantor && liga_turbo; then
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
cp "$trabalho/0.3.0/latest.json" "$www/atualizacao/latest.json"
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$www/pacotes/Zantor-0.3.0.exe"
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

# --- The real update: the old copy ends in order, the new one starts and answers.
cp "$trabalho/0.3.0/Zantor-0.3.0.exe" "$www/pacotes/Zantor-0.3.0.exe"
antes=$(paginas_ate_agora)
r=$(ipc atualizacao_verificar)
[ "$(corpo_de "$r" | jq -r .versao 2>/dev/null)" = "0.3.0" ] || bad "segunda verificação: $(tr '\n' ' ' <<<"$r")"
r=$(IPC_LIMITE=120 ipc atualizacao_instalar)
if espera_pagina "$antes" 180 && [ "$(status_de "$(ipc opt_state)")" = 200 ]; then
  pid_novo=$(zantor_pids | head -n 1)
  versao=$(reg_get "$chave_desinst" DisplayVersion)
  if [ "$versao" = 0.3.0 ] && [ "$(versao_de "$pasta_inst/Zantor.exe")" = 0.3.0 ] &&
     ! kill -0 "$pid_velho" 2>/dev/null && [ "$(estado_turbo)" = "$antes_turbo" ] &&
     [ "$(status_de "$(ipc atualizacao_verificar)")" = 200 ]; then
    ok "atualização: a cópia velha fechou em ordem (Turbo desfeito), a 0.3.0 está instalada e a nova cópia responde"
  else
    bad "atualização: versão $versao, cópia velha $(kill -0 "$pid_velho" 2>/dev/null && echo viva || echo fechada), Turbo $(estado_turbo) (antes $antes_turbo)"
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

# --- The installer again, passive, by hand over the running copy: asked to end as at the end of a
# Windows session, it closes its profile; the installer starts a new copy.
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

# --- Killed with the Turbo on, then uninstalled: what the Turbo changed is put back first.
timeout 180 "$wine" 'C:\zt\Zantor-0.3.0.exe' /S </dev/null >>"$log" 2>&1 || bad "reinstalação: código $?"
if abre_zantor && liga_turbo && [ "$(estado_turbo)" != "$antes_turbo" ]; then
  for p in $(zantor_pids); do kill -9 "$p" 2>/dev/null; done
  espera_sem_zantor 30
  sleep 1
  if [ "$(estado_turbo)" = "$antes_turbo" ]; then
    bad "o Turbo já estava desfeito antes da desinstalação (o teste não mostra nada)"
  else
    timeout 180 "$wine" "$desinstalar" /S </dev/null >>"$log" 2>&1
    espera_desinstalador
    if [ "$(estado_turbo)" = "$antes_turbo" ] && [ ! -e "$pasta_inst/Zantor.exe" ]; then
      ok "Zantor morto com o Turbo ligado: a desinstalação desfez o Turbo ($(estado_turbo)) antes de remover"
    else
      bad "depois de morto e desinstalado: Turbo $(estado_turbo) (antes $antes_turbo)"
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

fim
