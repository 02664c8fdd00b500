#!/usr/bin/env bash
# Compiler time recorded by ninja for a build tree: the last build of each object file.
#   scripts/build-cost.sh BUILD_DIR [--top N]
# Prints the units' number, their compiler time and its average per unit beside the yardstick:
# the reference unit (scripts/build-cost-reference.cpp, a sort and a map of strings) compiled again
# and again during the same build (cmake/build_cost.cmake), as the median of its compiles, so that
# load on the machine weighs on both alike. Then the N costliest units (5 unless told). Every
# unit's time goes to BUILD_DIR/build-cost.txt, costliest first.
# Units served from the compiler cache count with the cache's time, so the figure is the
# cost of the last build as it happened; a clean build with CCACHE_DISABLE=1 gives the full cost.
set -euo pipefail
dir=${1:?uso: $0 PASTA_DO_BUILD [--top N]}
top=5
[ "${2:-}" = "--top" ] && top=${3:-5}
log="$dir/.ninja_log"
[ -f "$log" ] || { echo "$dir: sem .ninja_log"; exit 0; }

# The last entry of every object the tree still has (a removed source's object no longer counts).
last=$(awk -F'\t' '/^#/ { next } $4 ~ /\.(o|obj|gch)$/ { t[$4] = $2 - $1 }
                   END { for (o in t) printf "%d\t%s\n", t[o], o }' "$log" |
       while IFS=$'\t' read -r ms obj; do [ -e "$dir/$obj" ] && printf '%s\t%s\n' "$ms" "$obj"; done |
       sort -t$'\t' -k1,1nr)
[ -n "$last" ] || { echo "$dir: nenhuma unidade compilada"; exit 0; }

is_ref='build-cost/reference-[0-9]+\.cpp\.(o|obj)$'
units=$(grep -Ev "$is_ref" <<<"$last" || true)
refs=$(grep -E "$is_ref" <<<"$last" | cut -f1 | sort -n || true)
[ -n "$units" ] || { echo "$dir: nenhuma unidade compilada"; exit 0; }
awk -F'\t' '{ sub(/^.*CMakeFiles\//, "", $2); printf "%8.1f  %s\n", $1 / 1000, $2 }' <<<"$units" >"$dir/build-cost.txt"

awk -F'\t' -v dir="$dir" -v refs="$(tr '\n' ' ' <<<"$refs")" '
  { n++; s += $1 }
  END {
    printf "%s: %d unidades, %.0f s de compilador, média %.2f s por unidade\n", dir, n, s / 1000, s / n / 1000
    k = split(refs, r, " ")
    if (k == 0) { printf "%s: sem a unidade de referência\n", dir; exit }
    med = (k % 2) ? r[(k + 1) / 2] : (r[k / 2] + r[k / 2 + 1]) / 2
    printf "%s: referência compilada %d vezes durante o build: mediana %.2f s (de %.2f a %.2f s)\n",
           dir, k, med / 1000, r[1] / 1000, r[k] / 1000
    if (med > 0)
      printf "%s: a média custa %.1f vezes a referência\n", dir, s / n / med
  }' <<<"$units"
if [ "$top" -gt 0 ]; then
  echo "$dir: as $top unidades mais caras (todas em $dir/build-cost.txt):"
  head -n "$top" "$dir/build-cost.txt"
fi
