#!/usr/bin/env bash
# Compiler time recorded by ninja for a build tree: the last build of each object file.
#   scripts/build-cost.sh BUILD_DIR [--top N]
# Prints the units' number, their total compiler time, and that total in reference units: the
# reference unit (scripts/build-cost-reference.cpp, a sort and a map of strings) is compiled again
# and again during the same build, never from the compiler cache (cmake/build_cost.cmake), and
# the total is divided by the median of those compiles, so that load on the machine weighs on both
# alike. Then how many units the compiler cache served (the launcher, cmake/ccache-launch.sh,
# leaves a note beside each object), and the N costliest units (5 unless told). Every unit's time
# goes to BUILD_DIR/build-cost.txt, costliest first, "(cache)" after those the cache served.
# A unit the cache served counts with the cache's time: the total is then the cost of that build,
# not of a clean one; a clean build with CCACHE_DISABLE=1 gives the full cost.
set -euo pipefail
dir=${1:?uso: $0 PASTA_DO_BUILD [--top N]}
top=5
[ "${2:-}" = "--top" ] && top=${3:-5}
log="$dir/.ninja_log"
[ -f "$log" ] || { echo "$dir: sem .ninja_log"; exit 0; }

# The last entry of every object the tree still has (a removed source's object no longer counts).
last=$(awk -F'\t' '/^#/ { next } $4 ~ /\.(o|obj|gch)$/ { t[$4] = $2 - $1 }
                   END { for (o in t) printf "%d\t%s\n", t[o], o }' "$log" |
       while IFS=$'\t' read -r ms obj; do if [ -e "$dir/$obj" ]; then printf '%s\t%s\n' "$ms" "$obj"; fi; done |
       sort -t$'\t' -k1,1nr)
[ -n "$last" ] || { echo "$dir: nenhuma unidade compilada"; exit 0; }

# How the tree's units were compiled: through the launcher that notes the cache's answers, through
# ccache without notes (a tree configured before the launcher), or without a cache.
launcher=none
rules="$dir/CMakeFiles/rules.ninja"
if grep -q 'ccache-launch\.sh' "$rules" 2>/dev/null; then launcher=notes
elif grep -q 'ccache' "$rules" 2>/dev/null; then launcher=silent
fi
# The objects whose last compile the cache served: their notes name a hit.
served=$(cd "$dir" && find . -name '*.ccache' -exec grep -lE '^(direct|preprocessed)_cache_hit$' {} + 2>/dev/null |
         sed -e 's|^\./||' -e 's|\.ccache$||' || true)
last=$(awk -F'\t' 'NR == FNR { if ($0 != "") hit[$0] = 1; next }
                   { printf "%s\t%s\t%d\n", $1, $2, ($2 in hit) }' <(printf '%s\n' "$served") - <<<"$last")

is_ref='build-cost/reference-[0-9]+\.cpp\.(o|obj)	'
units=$(grep -Ev "$is_ref" <<<"$last" || true)
# A copy of the reference that the cache served (a tree configured before the copies left the
# cache out) measured nothing.
refs=$(grep -E "$is_ref" <<<"$last" | awk -F'\t' '$3 == 0 { print $1 }' | sort -n || true)
[ -n "$units" ] || { echo "$dir: nenhuma unidade compilada"; exit 0; }
awk -F'\t' '{ sub(/^.*CMakeFiles\//, "", $2); printf "%8.1f  %s%s\n", $1 / 1000, $2, ($3 ? "  (cache)" : "") }' \
  <<<"$units" >"$dir/build-cost.txt"

awk -F'\t' -v dir="$dir" -v launcher="$launcher" -v refs="$(tr '\n' ' ' <<<"$refs")" '
  { n++; s += $1; if ($3) { c++; cs += $1 } }
  END {
    printf "%s: %d unidades, %.0f s de compilador\n", dir, n, s / 1000
    k = split(refs, r, " ")
    if (k == 0) printf "%s: sem a unidade de referência compilada neste build\n", dir
    else {
      med = (k % 2) ? r[(k + 1) / 2] : (r[k / 2] + r[k / 2 + 1]) / 2
      if (launcher == "silent")  # the copies may have come from the cache too: no yardstick
        printf "%s: referência compilada %d vezes durante o build, talvez pelo cache: mediana %.2f s (de %.2f a %.2f s)\n",
               dir, k, med / 1000, r[1] / 1000, r[k] / 1000
      else {
        printf "%s: referência compilada %d vezes durante o build, sem o cache: mediana %.2f s (de %.2f a %.2f s)\n",
               dir, k, med / 1000, r[1] / 1000, r[k] / 1000
        if (med > 0) printf "%s: o total custa %.0f vezes a referência\n", dir, s / med
      }
    }
    if (launcher == "silent")
      printf "%s: compilado pelo cache do compilador sem as notas do que ele serviu: o total pode ser o do cache, não o de um build limpo (CCACHE_DISABLE=1 numa pasta nova)\n", dir
    else if (c == 0) printf "%s: nenhuma unidade veio do cache do compilador\n", dir
    else
      printf "%s: %d das %d unidades vieram do cache do compilador (%.0f s do total): este total é o deste build, não o de um build limpo (CCACHE_DISABLE=1 numa pasta nova)\n",
             dir, c, n, cs / 1000
  }' <<<"$units"
if [ "$top" -gt 0 ]; then
  echo "$dir: as $top unidades mais caras (todas em $dir/build-cost.txt):"
  head -n "$top" "$dir/build-cost.txt"
fi
