#!/usr/bin/env bash
# A release of a Windows build (`make release`): BUILD_DIR/release/ gets the installer
# Zantor-<versão>.exe, its minisign signature Zantor-<versão>.exe.minisig and latest.json, the
# release description the program's updater reads (serve it at both update addresses).
#   packaging/release.sh BUILD_DIR
#
# From outside the repository (the environment):
#   ZANTOR_RELEASE_CHAVE=FILE    the release's minisign secret key (never kept in the repository)
#   ZANTOR_RELEASE_SENHA=FILE    a file holding its password (not needed for a key made with -W)
#   ZANTOR_RELEASE_URL=URL       the https address the installer will be served from (a folder,
#                                ending in /: the file name is added)
#   ZANTOR_RELEASE_NOTAS=FILE    optional: the release notes, shown by the program before it installs
#   ZANTOR_AUTHENTICODE_PFX, ZANTOR_AUTHENTICODE_SENHA, ZANTOR_PRESENTMON…: as packaging/instalador.sh
#   ZANTOR_AUTHENTICODE_TSA=URL  the time-stamp server of the Authenticode signatures
# Refuses a build made without the release public key (ZANTOR_UPDATE_PUBKEY) and a secret key that
# is not that key's. Refuses, unless told, a release without an Authenticode certificate
# (ZANTOR_SEM_AUTHENTICODE=1: Windows then shows an unknown publisher, and Smart App Control may
# refuse the installer) and signatures without a time stamp (ZANTOR_SEM_CARIMBO=1: they stop
# being valid when the certificate expires); told, it says so at the end.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "uso: $0 PASTA_DO_BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
falha() { echo "release: $*" >&2; exit 1; }

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || falha "não encontrei $cache (rode make windows antes)"
cache_valor() { sed -n "s/^$1:[A-Z]*=\\(.*\\)\$/\\1/p" "$cache" | head -n 1; }
versao=$(cache_valor ZANTOR_VERSION)
chave_publica=$(cache_valor ZANTOR_UPDATE_PUBKEY)
[ -n "$versao" ] || falha "a build não tem ZANTOR_VERSION"
[ -n "$chave_publica" ] || falha "a build não tem a chave pública de atualização (ZANTOR_UPDATE_PUBKEY): as cópias dela não aceitariam nenhuma atualização; configure-a e faça a build de novo"
secreta=${ZANTOR_RELEASE_CHAVE:-}
[ -f "$secreta" ] || falha "ZANTOR_RELEASE_CHAVE precisa nomear a chave secreta de minisign da release"
base=${ZANTOR_RELEASE_URL:-}
[[ "$base" =~ ^https://[^[:space:]\"\\]+/$ ]] || falha "ZANTOR_RELEASE_URL precisa ser um endereço https terminado em / (onde o instalador será servido)"
notas=""
if [ -n "${ZANTOR_RELEASE_NOTAS:-}" ]; then
  [ -f "$ZANTOR_RELEASE_NOTAS" ] || falha "não encontrei $ZANTOR_RELEASE_NOTAS"
  notas=$(cat "$ZANTOR_RELEASE_NOTAS")
fi
# Authenticode: a release is signed, with a time stamp, unless told otherwise.
avisos=()
if [ -z "${ZANTOR_AUTHENTICODE_PFX:-}" ]; then
  [ "${ZANTOR_SEM_AUTHENTICODE:-}" = 1 ] || falha "sem certificado Authenticode (ZANTOR_AUTHENTICODE_PFX) o Windows mostra o instalador e o Zantor como de um editor desconhecido, e o Smart App Control do Windows 11 pode recusá-los; dê o certificado, ou ZANTOR_SEM_AUTHENTICODE=1 para fazer a release assim mesmo"
  avisos+=("a release não tem assinatura Authenticode (ZANTOR_SEM_AUTHENTICODE=1)")
elif [ -z "${ZANTOR_AUTHENTICODE_TSA:-}" ]; then
  [ "${ZANTOR_SEM_CARIMBO:-}" = 1 ] || falha "sem servidor de carimbo de tempo (ZANTOR_AUTHENTICODE_TSA) as assinaturas Authenticode deixam de valer quando o certificado vencer; dê o endereço, ou ZANTOR_SEM_CARIMBO=1 para assinar assim mesmo"
  avisos+=("as assinaturas Authenticode não têm carimbo de tempo e deixam de valer quando o certificado vencer (ZANTOR_SEM_CARIMBO=1)")
fi
for tool in minisign jq base64; do
  command -v "$tool" >/dev/null 2>&1 || falha "$tool não está instalado (scripts/setup.sh instala)"
done

cmake --build "$build" --target installer
nome="Zantor-$versao.exe"
saida="$build/release"
trabalho=$(mktemp -d "$build/.release.XXXXXX")
trap 'rm -rf "$trabalho"' EXIT
cp "$build/dist/$nome" "$trabalho/$nome"

# The signature binds the file to this version and name: the program refuses one that names others.
comentario="timestamp:$(date +%s) file:$nome version:$versao"
assinar=(minisign -S -s "$secreta" -m "$trabalho/$nome" -x "$trabalho/$nome.minisig" -t "$comentario")
if [ -n "${ZANTOR_RELEASE_SENHA:-}" ]; then
  "${assinar[@]}" <"$ZANTOR_RELEASE_SENHA" >/dev/null || falha "o minisign não assinou"
else
  "${assinar[@]}" </dev/null >/dev/null || falha "o minisign não assinou (a chave tem senha? dê ZANTOR_RELEASE_SENHA)"
fi
# The secret key must be the one whose public key the build carries.
base64 -d <<<"$chave_publica" >"$trabalho/chave.pub" 2>/dev/null || falha "a chave pública da build não é base64"
minisign -V -q -p "$trabalho/chave.pub" -m "$trabalho/$nome" -x "$trabalho/$nome.minisig" >/dev/null \
  || falha "a chave secreta dada não é a da chave pública desta build"

assinatura=$(base64 -w0 "$trabalho/$nome.minisig")
data=$(date -u +%Y-%m-%dT%H:%M:%SZ)
jq -n --arg v "$versao" --arg n "$notas" --arg d "$data" --arg u "$base$nome" --arg s "$assinatura" \
  '{version: $v} + (if $n == "" then {} else {notes: $n} end) + {pub_date: $d,
    platforms: {"windows-x86_64": {url: $u, signature: $s}}}' >"$trabalho/latest.json"

mkdir -p "$saida"
for f in "$nome" "$nome.minisig" latest.json; do mv -f "$trabalho/$f" "$saida/$f"; done
echo "release: $saida/$nome, $saida/$nome.minisig e $saida/latest.json (sirva o instalador em $base$nome)"
for a in "${avisos[@]}"; do echo "release: aviso: $a" >&2; done
