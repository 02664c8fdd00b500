#!/usr/bin/env bash
# Checks the frame-capture program before it goes into the installer: its SHA-256 and version as
# the pin file fixes them, and its Authenticode signature: valid, its chain reaching a root of
# ZANTOR_PRESENTMON_CA (by default the system's bundle), signed by the pinned signer.
#   packaging/presentmon.sh PresentMon.exe PIN_FILE
# The pin file holds lines "versao=…", "sha256=…" and "assinante=…" ('#' starts a comment).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "uso: $0 PresentMon.exe ARQUIVO_FIXADO" >&2
  exit 2
fi
arquivo=$1
pino=$2
falha() { echo "presentmon: $*" >&2; exit 1; }

[ -f "$arquivo" ] || falha "não encontrei $arquivo"
[ -f "$pino" ] || falha "não encontrei $pino"
valor() { sed -n "s/^$1=\\(.*\\)\$/\\1/p" "$pino" | tail -n 1 | tr -d '[:space:]'; }
versao=$(valor versao)
sha=$(valor sha256 | tr 'A-F' 'a-f')
assinante=$(sed -n 's/^assinante=\(.*\)$/\1/p' "$pino" | tail -n 1)
[ -n "$versao" ] && [ -n "$sha" ] && [ -n "$assinante" ] \
  || falha "$pino não fixa versão, SHA-256 e assinante: fixe os da versão do PresentMon que foi conferida antes de incluí-la"
[[ "$sha" =~ ^[0-9a-f]{64}$ ]] || falha "SHA-256 inválido em $pino"

real=$(sha256sum "$arquivo" | cut -d' ' -f1)
[ "$real" = "$sha" ] || falha "o SHA-256 de $arquivo é $real, não o fixado ($sha)"

command -v exiftool >/dev/null 2>&1 || falha "exiftool não está instalado (scripts/setup.sh instala)"
lida=$(exiftool -s3 -ProductVersion "$arquivo" 2>/dev/null | tr -d '[:space:]')
[ -n "$lida" ] || lida=$(exiftool -s3 -FileVersion "$arquivo" 2>/dev/null | tr -d '[:space:]')
[ "$lida" = "$versao" ] || falha "a versão de $arquivo é \"$lida\", não a fixada ($versao)"

command -v osslsigncode >/dev/null 2>&1 || falha "osslsigncode não está instalado (scripts/setup.sh instala)"
ca=${ZANTOR_PRESENTMON_CA:-/etc/ssl/certs/ca-certificates.crt}
saida=$(osslsigncode verify -in "$arquivo" -CAfile "$ca" 2>&1) || falha "a assinatura de $arquivo não confere: $(grep -m1 -iE 'fail|error' <<<"$saida" || true)"
grep -q '^Signature verification: ok' <<<"$saida" || falha "a assinatura de $arquivo não confere"
# The signer's subject: "Signer's certificate:" then "Subject: /C=…/O=…/CN=…" (one signer).
sujeito=$(awk '/^Signer.s certificate:/{f=1} f && /Subject:/{sub(/^[[:space:]]*Subject:[[:space:]]*/,""); print; exit}' <<<"$saida")
cn=$(sed -n 's|.*/CN=\([^/]*\).*|\1|p' <<<"$sujeito")
[ "$cn" = "$assinante" ] || falha "$arquivo foi assinado por \"${cn:-ninguém}\", não por \"$assinante\""
echo "presentmon: $arquivo confere (versão $versao, assinado por $assinante)"
