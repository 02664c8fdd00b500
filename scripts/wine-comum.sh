# Sourced by the scripts that run Windows programs under Wine: finds wine64 and its server (sets
# `wine` and `wineserver`; ends the script with status 2 when Wine is missing) and sets what every
# run of ours wants of Wine: a 64-bit prefix, no debug output, no Mono or Gecko install prompts and
# no menu entries on the host. The caller sets WINEPREFIX.
wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then wine=$(command -v "$w"); break; fi
done
wineserver=""
for s in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
  if command -v "$s" >/dev/null 2>&1; then wineserver=$(command -v "$s"); break; fi
done
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "wine64 não está instalado (scripts/setup.sh instala)" >&2
  exit 2
fi
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# pagina_nova ARQUIVO LINHAS_ANTES: true once the browser stand-in's list of opened pages has a
# line past LINHAS_ANTES; sets `url_porta` and `url_token` from its last line.
pagina_nova() {
  local linha
  [ "$(grep -c . "$1")" -gt "$2" ] || return 1
  linha=$(grep . "$1" | tail -n 1 | tr -d '\r')
  url_porta=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$linha")
  url_token=$(sed -n 's|.*#t=\([0-9a-f]*\)$|\1|p' <<<"$linha")
  [ -n "$url_porta" ] && [ -n "$url_token" ]
}
