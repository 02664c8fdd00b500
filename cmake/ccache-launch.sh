#!/bin/sh
# The compiler launcher: ccache, with what it did for the object noted beside it (<object>.ccache,
# ccache's counters for that compile: a cache hit or not) for scripts/build-cost.sh. A compile with
# the cache disabled (CCACHE_DISABLE=1) leaves no note.
#   ccache-launch.sh CCACHE COMPILER ARGS...
# The sloppiness lets ccache cache the units built on a precompiled header (and the header itself).
ccache=$1
shift
obj=
prev=
for a in "$@"; do
  [ "$prev" = -o ] && obj=$a
  prev=$a
done
if [ -n "$obj" ]; then
  rm -f "$obj.ccache"
  CCACHE_STATSLOG=$obj.ccache
  export CCACHE_STATSLOG
fi
CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_SLOPPINESS
exec "$ccache" "$@"
