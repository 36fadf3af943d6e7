#!/usr/bin/env bash
# Installs the library into scratch prefixes and builds a C99 host program against
# it, through find_package(vxbase) and through pkg-config: once from the build
# under test, once from a fresh build with Debian's multiarch libdir
# (lib/x86_64-linux-gnu). The installed tool must run from wherever its prefix is,
# moved included, with no LD_LIBRARY_PATH.
# usage: run.sh BUILD_DIR CONSUMER_SRC CC CXX PROJECT_SRC
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4 project=$5
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH

# The tool, run from PREFIX/bin, prints its version.
tool_runs() {
  local out
  out=$("$1/bin/vxbase" --version) || { echo "$1/bin/vxbase does not run"; return 1; }
  [[ $out == "vxbase "[0-9]* ]] || { echo "$1/bin/vxbase --version printed '$out'"; return 1; }
}

# Builds and runs the host through find_package and through pkg-config against
# the tree installed at PREFIX, whose pkg-config file lies in PCDIR.
host_builds() {
  local prefix=$1 pcdir=$2 tag=$3 flags libdir incdir
  cmake -S "$src" -B "$tmp/cm-$tag" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" > "$tmp/cm-$tag.log"
  cmake --build "$tmp/cm-$tag" > "$tmp/cmbuild-$tag.log"
  "$tmp/cm-$tag/consumer" | grep -q '^consumer ok' || { echo "$tag: find_package host failed"; return 1; }

  [ -f "$pcdir/vxbase.pc" ] || { echo "$tag: no vxbase.pc in $pcdir"; return 1; }
  flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs vxbase)
  libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir vxbase)
  incdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=includedir vxbase)
  [ -f "$incdir/vxbase.h" ] || { echo "$tag: pkg-config includedir $incdir has no vxbase.h"; return 1; }
  [ -f "$libdir/libvxbase.so" ] || { echo "$tag: pkg-config libdir $libdir has no libvxbase.so"; return 1; }
  # shellcheck disable=SC2086 # pkg-config's flags are words
  "$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$src/main.c" -o "$tmp/pc-$tag" $flags -Wl,-rpath,"$libdir"
  "$tmp/pc-$tag" | grep -q '^consumer ok' || { echo "$tag: pkg-config host failed"; return 1; }
}

# 1. The build under test, installed, then moved to another prefix.
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
tool_runs "$tmp/prefix"
mv "$tmp/prefix" "$tmp/moved"
tool_runs "$tmp/moved"
host_builds "$tmp/moved" "$(dirname "$(find "$tmp/moved" -name vxbase.pc | head -n 1)")" default

# 2. A multiarch libdir, as Debian lays out /usr.
multiarch=lib/x86_64-linux-gnu
cmake -S "$project" -B "$tmp/ma-build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR="$multiarch" \
  -DVXBASE_BUILD_TESTS=OFF -DVXBASE_BUILD_BENCH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  > "$tmp/ma-configure.log"
cmake --build "$tmp/ma-build" -j"$(nproc)" > "$tmp/ma-build.log"
cmake --install "$tmp/ma-build" --prefix "$tmp/ma" > "$tmp/ma-install.log"
[ -f "$tmp/ma/$multiarch/libvxbase.so" ] || { echo "multiarch: library not in $multiarch"; exit 1; }
tool_runs "$tmp/ma"
host_builds "$tmp/ma" "$tmp/ma/$multiarch/pkgconfig" multiarch
echo "consumer: find_package and pkg-config builds run, lib and $multiarch; the tool runs from any prefix"
