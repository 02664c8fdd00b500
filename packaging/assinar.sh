#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256, with a time stamp when
# ZANTOR_AUTHENTICODE_TSA names a time-stamp server): ZANTOR_AUTHENTICODE_PFX is the certificate
# (PKCS#12), ZANTOR_AUTHENTICODE_SENHA a file holding its password. The NSIS script calls it for
# the installer and its uninstaller; packaging/instalador.sh for Zantor.exe.
#   packaging/assinar.sh FILE
set -euo pipefail
[ $# -eq 1 ] || { echo "uso: $0 ARQUIVO" >&2; exit 2; }
arquivo=$1
pfx=${ZANTOR_AUTHENTICODE_PFX:?ZANTOR_AUTHENTICODE_PFX não foi dado}
senha=${ZANTOR_AUTHENTICODE_SENHA:?ZANTOR_AUTHENTICODE_SENHA não foi dado}
carimbo=()
[ -n "${ZANTOR_AUTHENTICODE_TSA:-}" ] && carimbo=(-ts "$ZANTOR_AUTHENTICODE_TSA")
temp="$arquivo.assinado"
rm -f "$temp"
osslsigncode sign -pkcs12 "$pfx" -readpass "$senha" -h sha256 -n "Zantor" "${carimbo[@]}" \
  -in "$arquivo" -out "$temp" >/dev/null
mv -f "$temp" "$arquivo"
