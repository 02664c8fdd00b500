#!/usr/bin/env bash
# Compiler time recorded by ninja for a build tree: the last build of each object file.
#   scripts/build-cost.sh BUILD_DIR [--top N]
# Prints "BUILD_DIR: N unidades, S s de compilador (média M s; mais lenta: ...)" and the average
# beside the yardstick unit built in the same run (scripts/build-cost-reference.cpp, a sort and a
# map of strings): "referência R s: a média custa X vezes a referência".
# Units served from the compiler cache count with the cache's time, so the figure is the
# cost of the last build as it happened; a clean build with CCACHE_DISABLE=1 gives the full cost.
set -euo pipefail
dir=${1:?uso: $0 PASTA_DO_BUILD [--top N]}
top=0
[ "${2:-}" = "--top" ] && top=${3:-10}
log="$dir/.ninja_log"
[ -f "$log" ] || { echo "$dir: sem .ninja_log"; exit 0; }
awk -F'\t' -v dir="$dir" -v top="$top" '
  /^#/ { next }
  { t[$4] = $2 - $1 }
  END {
    n = 0; s = 0; max = 0; slow = ""
    ref = -1
    for (o in t) {
      if (o !~ /\.(o|obj|gch)$/) continue
      if (o ~ /build-cost-reference\.cpp\./) { ref = t[o]; continue }
      n++; s += t[o]
      if (t[o] > max) { max = t[o]; slow = o }
    }
    if (n == 0) { printf "%s: nenhuma unidade compilada\n", dir; exit }
    sub(/^.*\.dir\//, "", slow)
    printf "%s: %d unidades, %.0f s de compilador (média %.1f s; mais lenta: %s, %.1f s)\n",
           dir, n, s / 1000, s / n / 1000, slow, max / 1000
    if (ref > 0)
      printf "%s: referência %.2f s: a média custa %.1f vezes a referência\n", dir, ref / 1000, s / n / ref
    if (top > 0) {
      cmd = "sort -rn | head -n " top
      for (o in t) if (o ~ /\.(o|obj|gch)$/) printf "%8.1f  %s\n", t[o] / 1000, o | cmd
      close(cmd)
    }
  }' "$log"
