#!/usr/bin/env bash
# The includes of app/ run one way (docs/architecture.md, "Layers"): a file at app/'s root includes
# no part; a part includes the root, itself and only the parts below it:
#   main -> desktop -> modes -> commands -> prova, panel
# Unit tests follow the rule of the part they lie in and may also use app/testing/. The tests that
# put the whole program together (*_e2e_test.cpp, *_wintest.cpp) and app/testing/ may include any
# part.
#   scripts/app-includes.sh [SOURCE_DIR]
set -euo pipefail
src=${1:-$(dirname "$0")/..}
cd "$src"

# The parts each part may include, besides itself and the root.
declare -A below=(
  [main]="desktop modes commands prova panel"
  [desktop]="modes commands prova panel"
  [modes]="commands prova panel"
  [commands]="prova panel"
  [prova]=""
  [panel]=""
  [root]=""
)

part_of() {  # app/<part>/... -> part; app/<file> -> root
  local rest=${1#app/}
  if [[ $rest == */* ]]; then echo "${rest%%/*}"; else echo root; fi
}

bad=0
while IFS= read -r f; do
  own=$(part_of "$f")
  case $f in
    app/testing/* | *_e2e_test.cpp | *_wintest.cpp) continue ;;
  esac
  if [ -z "${below[$own]+x}" ]; then
    echo "$f: a pasta app/$own não está na ordem das partes (scripts/app-includes.sh)"
    bad=1
    continue
  fi
  test_unit=0
  [[ $f == *_test.cpp ]] && test_unit=1
  while IFS= read -r inc; do
    target=$(part_of "$inc")
    [ "$target" = root ] || [ "$target" = "$own" ] && continue
    [ "$target" = testing ] && [ $test_unit = 1 ] && continue
    [[ " ${below[$own]} " == *" $target "* ]] && continue
    from=app/$own/
    [ "$own" = root ] && from=app/
    echo "$f: inclui $inc (de $from para app/$target/)"
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(app\/[^"]*\)".*/\1/p' "$f")
done < <(find app -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ $bad = 0 ]; then echo "app/: as inclusões seguem a ordem das partes"; fi
exit $bad
