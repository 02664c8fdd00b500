#!/usr/bin/env bash
# Makes the installer of a Windows build: BUILD_DIR/dist/Zantor-<versão>.exe (NSIS, packaging/zantor.nsi).
#   packaging/instalador.sh BUILD_DIR ZANTOR_EXE VERSAO      (the CMake target `installer` calls it)
#
# From the environment, all optional:
#   ZANTOR_PRESENTMON=FILE            the frame-capture program to put beside Zantor.exe; checked
#   ZANTOR_PRESENTMON_LICENCA=FILE    its licence text (required with it)
#       against packaging/presentmon.pin (SHA-256, version, Authenticode signer whose chain reaches
#       a root of ZANTOR_PRESENTMON_CA, by default the system's certificate bundle). Without it
#       the installer is made without the frame-capture program, and this says so.
#   ZANTOR_AUTHENTICODE_PFX=FILE, ZANTOR_AUTHENTICODE_SENHA=FILE (a file holding the password):
#       Zantor.exe, the uninstaller, the installer and copies of NSIS's plug-ins (which the
#       installer packs instead of NSIS's own: it extracts and loads them) are signed with that
#       certificate.
#   ZANTOR_PRESENTMON_FIXADO=FILE, ZANTOR_PRESENTMON_CA=FILE: another pin file and another root
#       of trust, for tests (a stand-in signed by a test authority).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "uso: $0 PASTA_DO_BUILD ZANTOR_EXE VERSAO" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exe=$2
versao=$3
here=$(cd "$(dirname "$0")" && pwd)

falha() { echo "instalador: $*" >&2; exit 1; }

[[ "$versao" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || falha "versão inválida: $versao"
[ -f "$exe" ] || falha "não encontrei $exe (rode make windows antes)"
command -v makensis >/dev/null 2>&1 || falha "makensis não está instalado (scripts/setup.sh instala o pacote nsis)"

dist="$build/dist"
mkdir -p "$dist"
trabalho=$(mktemp -d "$dist/.instalador.XXXXXX")
trap 'rm -rf "$trabalho"' EXIT

# What goes in is a copy: signing never changes the build's own file.
cp "$exe" "$trabalho/Zantor.exe"
defs=(-DVERSAO="$versao" -DZANTOR_EXE="$trabalho/Zantor.exe")
# The program's own icon, drawn by the build.
icone="$(dirname "$exe")/recursos/zantor.ico"
[ -f "$icone" ] && defs+=(-DICONE="$icone")

# Authenticode, when a certificate is given.
if [ -n "${ZANTOR_AUTHENTICODE_PFX:-}" ]; then
  [ -f "$ZANTOR_AUTHENTICODE_PFX" ] || falha "não encontrei o certificado $ZANTOR_AUTHENTICODE_PFX"
  [ -f "${ZANTOR_AUTHENTICODE_SENHA:-}" ] || falha "ZANTOR_AUTHENTICODE_SENHA precisa nomear o arquivo com a senha do certificado"
  command -v osslsigncode >/dev/null 2>&1 || falha "osslsigncode não está instalado"
  bash "$here/assinar.sh" "$trabalho/Zantor.exe"
  defs+=(-DASSINAR="bash \"$here/assinar.sh\"")
  # The plug-ins the installer and the uninstaller extract and load (System, UserInfo,
  # nsDialogs...): Windows with Smart App Control refuses an unsigned library without reputation.
  nsisdir=$(makensis -HDRINFO 2>/dev/null | tr ',' '\n' | sed -n 's/^NSISDIR=//p' | head -n 1)
  [ -d "$nsisdir/Plugins/amd64-unicode" ] || falha "não encontrei os plug-ins do NSIS (NSISDIR=$nsisdir)"
  mkdir -p "$trabalho/plugins"
  cp "$nsisdir"/Plugins/amd64-unicode/*.dll "$trabalho/plugins/"
  for dll in "$trabalho"/plugins/*.dll; do
    bash "$here/assinar.sh" "$dll" || falha "não consegui assinar $(basename "$dll")"
  done
  defs+=(-DPLUGINS="$trabalho/plugins")
fi

# The frame-capture program, only as pinned in the repository.
if [ -n "${ZANTOR_PRESENTMON:-}" ]; then
  pino=${ZANTOR_PRESENTMON_FIXADO:-$here/presentmon.pin}
  bash "$here/presentmon.sh" "$ZANTOR_PRESENTMON" "$pino" || falha "o PresentMon dado não confere com $pino; o instalador não foi feito"
  licenca=${ZANTOR_PRESENTMON_LICENCA:-}
  [ -f "$licenca" ] || falha "ZANTOR_PRESENTMON_LICENCA precisa nomear o texto da licença do PresentMon, que vai junto com ele"
  cp "$ZANTOR_PRESENTMON" "$trabalho/PresentMon.exe"
  cp "$licenca" "$trabalho/PresentMon-LICENCA.txt"
  defs+=(-DPRESENTMON="$trabalho/PresentMon.exe" -DPRESENTMON_LICENCA="$trabalho/PresentMon-LICENCA.txt")
  com_presentmon=1
else
  com_presentmon=0
fi

saida="$dist/Zantor-$versao.exe"
# Written beside its place, then moved: a failed build never leaves half an installer.
(cd "$trabalho" && makensis -V2 -WX -NOCD "${defs[@]}" -DSAIDA="$trabalho/instalador.exe" "$here/zantor.nsi") \
  || falha "o makensis falhou"
mv -f "$trabalho/instalador.exe" "$saida"
if [ "$com_presentmon" -eq 1 ]; then
  echo "instalador: $saida (com o PresentMon)"
else
  echo "instalador: $saida (sem o PresentMon: a Prova de FPS e o FPS ao vivo não funcionam sem ele; dê ZANTOR_PRESENTMON e ZANTOR_PRESENTMON_LICENCA para incluí-lo)"
fi
