#!/usr/bin/env bash
# Cross-builds the C libraries that Zantor.exe links (mingw-w64, static) from Debian's source
# packages, into a cache folder outside the clone, and prints the library's install prefix.
#
#   scripts/windows-deps.sh libsodium
#
# The source package is fetched with apt through a private configuration (deb-src entries made
# from the machine's own Debian sources, lists kept in the cache), so the machine's apt setup is
# left alone; apt checks the files against the signed index. Nothing prebuilt is downloaded.
# A finished build is reused as long as the recipe and the Debian version stay the same.
set -euo pipefail

lib=${1:?uso: windows-deps.sh libsodium|qrcodegen}
cache=${ZANTOR_DEPS_CACHE:-$HOME/.cache/zantor-deps}
triple=x86_64-w64-mingw32
recipe=1  # raise when the build steps below change

say() { echo "[windows-deps] $*" >&2; }

case "$lib" in
  libsodium) dev_pkg=libsodium-dev; src_pkg=libsodium ;;
  qrcodegen) dev_pkg=libqrcodegencpp-dev; src_pkg=qr-code-generator ;;
  *) say "biblioteca desconhecida: $lib"; exit 2 ;;
esac

# The same Debian version as the library the Linux build uses.
version=$(dpkg-query -W -f='${Version}' "$dev_pkg" 2>/dev/null || true)
[ -n "$version" ] || { say "$dev_pkg não está instalado (scripts/setup.sh)"; exit 1; }
prefix="$cache/mingw64/$lib-$version-r$recipe"
if [ -f "$prefix/.pronto" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/mingw64"
exec 9>"$cache/mingw64/.trinco-$lib"
flock 9
if [ -f "$prefix/.pronto" ]; then  # built by another build meanwhile
  echo "$prefix"
  exit 0
fi

start=$(date +%s)
say "compilando $lib $version para Windows (uma vez; fica em $cache)"
work=$(mktemp -d "$cache/mingw64/.obra-$lib.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- the source package, through apt with a private configuration ---
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
: >"$apt_dir/sources.list"
rm -f "$apt_dir/sources.list.d/"*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  grep -qi 'debian' "$f" || continue
  sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb [^#]*debian' "$f" | sed -E 's/^deb /deb-src /' >>"$apt_dir/sources.list" || true
done
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
          -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root" -q)
apt-get "${apt_opts[@]}" update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; exit 1; }
src="$work/fonte"
mkdir -p "$src"
if ! (cd "$src" && apt-get "${apt_opts[@]}" source --download-only "$src_pkg=$version") >"$work/apt-source.log" 2>&1; then
  # qrcodegen's Debian part (packaging only, no patches to the encoder) is missing on some
  # mirrors; its upstream tarball, checked by apt against the signed index, is enough.
  if [ "$lib" = qrcodegen ] && ls "$src/${src_pkg}_"*.orig.tar.* >/dev/null 2>&1; then
    say "sem a parte Debian de $src_pkg; uso o código original verificado pelo apt"
  else
    cat "$work/apt-source.log" >&2; exit 1
  fi
fi

upstream=${version%-*}
upstream=${upstream#*:}
orig=$(ls "$src/${src_pkg}_${upstream}".orig.tar.* | head -n1)
tar -xf "$orig" -C "$src"
tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d | head -n1)
# Debian's own patches (security fixes), in the order of their series.
deb_tar=$(ls "$src"/"${src_pkg}_"*.debian.tar.* 2>/dev/null | head -n1 || true)
if [ -n "$deb_tar" ]; then
  tar -xf "$deb_tar" -C "$tree"
  if [ -f "$tree/debian/patches/series" ]; then
    while read -r p _; do
      case "$p" in ''|'#'*) continue ;; esac
      (cd "$tree" && git apply -p1 "debian/patches/$p")
    done <"$tree/debian/patches/series"
  fi
fi

# --- the build ---
# JOBS as `make windows JOBS=n` gives it; the machine's cores otherwise.
jobs=${JOBS:-}
case "$jobs" in
  ''|*[!0-9]*|0*) jobs=$(nproc 2>/dev/null || echo 2) ;;
esac
case "$lib" in
  libsodium)
    (
      cd "$tree"
      # The sources come from the project's repository, without the generated build files.
      [ -x configure ] || autoreconf -fi >"$work/autoreconf.log" 2>&1 || { cat "$work/autoreconf.log" >&2; exit 1; }
      ./configure --host=$triple CC=$triple-gcc-posix AR=$triple-gcc-ar-posix RANLIB=$triple-gcc-ranlib-posix \
        --prefix="$prefix" --disable-shared --enable-static --enable-minimal --disable-dependency-tracking \
        --disable-pie --disable-ssp CFLAGS="-O2" >"$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
      make -j"$jobs" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
      rm -rf "$prefix"
      make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
    )
    ;;
  qrcodegen)
    # One source file: the C++ encoder, as Debian's libqrcodegencpp builds it.
    rm -rf "$prefix"
    mkdir -p "$prefix/include/qrcodegen" "$prefix/lib"
    $triple-g++-posix -O2 -std=c++17 -c "$tree/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o" \
      || { say "qrcodegen não compilou"; exit 1; }
    $triple-gcc-ar-posix rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o"
    cp "$tree/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/qrcodegen.hpp"
    ;;
esac

touch "$prefix/.pronto"
say "$lib pronto em $(( $(date +%s) - start )) s: $prefix"
echo "$prefix"
