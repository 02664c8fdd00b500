#!/usr/bin/env bash
# zantor-dev scan on the hybrid fixture, whose Memory Management key holds a tweak pack's values:
# the critical finding with its fix; after zantor-dev silence, the same finding silenced until the
# silence's end, and its row of the Windows section lowered to "info".
set -uo pipefail
dev=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALHOU: $*" >&2; exit 1; }

"$dev" machine new "$dir/pc" --from hybrid-intel >/dev/null || fail "machine new"
export ZANTOR_MACHINE="$dir/pc"

# "<severity> <recommended> <silencedUntilUnix or -> <row status>" of the tweak-pack finding and row.
pick() {
  jq -r '([.findings[] | select(.ruleId == "R-SEC-TWEAKPACK")] | if length == 1 then .[0] else error("achados") end) as $f
    | ([.sections[] | select(.id == "windows") | .items[] | select(.label == "Pacote de tweaks (Memory Management)")]
       | if length == 1 then .[0] else error("linha") end) as $row
    | "\($f.severity) \($f.recommended | join(",")) \($f.silencedUntilUnix // "-") \($row.status)"'
}

first=$("$dev" scan | pick) || fail "scan"
[ "$first" = "critical A-SEC-TWEAKPACK-REVERT - critical" ] || fail "antes: $first"

path=$("$dev" silence R-SEC-TWEAKPACK 7) || fail "silence"
file="$dir/pc/c/${path#C:\\}"
file=${file//\\//}
until=$(jq -e '."R-SEC-TWEAKPACK".until' "$file") ||
  fail "silence.json: $(cat "$file")"
second=$("$dev" scan | pick) || fail "scan depois"
[ "$second" = "critical A-SEC-TWEAKPACK-REVERT $until info" ] || fail "depois: $second (until $until)"

"$dev" silence R-SEC-TWEAKPACK 0 >/dev/null || fail "silence 0"
third=$("$dev" scan | pick) || fail "scan sem silêncio"
[ "$third" = "$first" ] || fail "sem silêncio: $third"
echo ok
