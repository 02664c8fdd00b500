#!/usr/bin/env bash
# Names that two sources of one unity batch both define at namespace scope (cmake/zantor.cmake,
# zt_unity). In a batch the sources are one unit: their unnamed namespaces are one, so two helpers
# of the same name either clash (a compile error) or, with other parameters, become one overload
# set, where a call may silently reach the other source's function. Every such name is listed and
# the check fails: give one of them a name of its own (or list its source in ZT_UNITY_ALONE).
#   scripts/unity-names.sh BUILD_DIR
# Counted: variables and types defined in the same namespace in two sources (an alias of the same
# type again is allowed); functions of the same name in the same namespace in two sources when one
# of them is internal (unnamed namespace or static). External functions are declared in headers,
# which every source of the batch read already.
set -euo pipefail
dir=${1:?uso: $0 PASTA_DO_BUILD}
ctags=$(command -v ctags-universal || command -v universal-ctags || true)
if [ -z "$ctags" ]; then
  echo "$dir: sem universal-ctags, os nomes dos lotes não foram conferidos (scripts/setup.sh o instala)"
  exit 0
fi
src=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t batches < <(find "$dir" -path '*/unity/*/*.cpp' 2>/dev/null | sort)
[ ${#batches[@]} -gt 0 ] || { echo "$dir: nenhum lote"; exit 0; }

# Source -> its batches (a source may be in one batch of each tree's targets).
map=$(for b in "${batches[@]}"; do sed -n "s|^#include \"\\(.*\\.cpp\\)\"\$|\\1\t${b#"$dir"/}|p" "$b"; done)
mapfile -t srcs < <(cut -f1 <<<"$map" | sort -u)
out=$(cd "$src" && "$ctags" -x --kinds-c++=fvcsgut --fields=+S --fields-c++=+{properties} \
        --_xformat='%{input}	%{name}	%{kind}	%{scopeKind}	%{scope}	%{C++.properties}	%{typeref}' \
        "${srcs[@]}" 2>/dev/null |
      awk -F'\t' '
        NR == FNR { in_batch[$1] = in_batch[$1] SUBSEP $2; next }
        $2 ~ /^__anon/ || $2 ~ /^(TEST|TEST_F|TEST_P|TYPED_TEST|INSTANTIATE_TEST_SUITE_P)$/ { next }
        $4 != "namespace" && $4 != "-" && $4 != "" { next }
        {
          ns = $5; internal = (ns ~ /__anon/) || ($6 ~ /static/)
          gsub(/::__anon[0-9a-f]+/, "", ns); sub(/^__anon[0-9a-f]+(::)?/, "", ns)
          kind = ($3 == "function") ? "f" : ($3 == "typedef") ? "t" : "v"
          n = split(substr(in_batch[$1], 2), bs, SUBSEP)
          for (i = 1; i <= n; i++) {
            key = bs[i] ": " ns "::" $2
            if (kind == "f" && internal) inl[key] = 1
            if (kind == "t") { if ((key in ty) && ty[key] != $7) tdiff[key] = 1; ty[key] = $7 }
            k[key] = k[key] kind
            if (index(files[key], "|" $1 "|") == 0) { files[key] = files[key] "|" $1 "|"; nf[key]++ }
          }
        }
        END {
          for (key in nf) {
            if (nf[key] < 2) continue
            if (k[key] ~ /^t+$/ && !(key in tdiff)) continue
            if (k[key] ~ /^f+$/ && !(key in inl)) continue
            f = files[key]; gsub(/\|\|/, ", ", f); gsub(/\|/, "", f)
            printf "%s em %s\n", key, f
          }
        }' <(cat <<<"$map") - | sort)
if [ -n "$out" ]; then
  echo "$out"
  echo "$dir: nomes repetidos num mesmo lote (acima): dê a um deles um nome próprio (docs/architecture.md, \"Build cost\")"
  exit 1
fi
echo "$dir: ${#batches[@]} lotes sem nomes repetidos"
