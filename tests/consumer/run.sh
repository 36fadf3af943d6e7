#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a C99 host program
# against it twice: through find_package(vxbase) and through pkg-config.
set -euo pipefail
build=$1 src=$2 cc=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
test -x "$tmp/prefix/bin/vxbase"
"$tmp/prefix/bin/vxbase" version >/dev/null 2>&1 || LD_LIBRARY_PATH="$tmp/prefix/lib" "$tmp/prefix/bin/vxbase" version

cmake -S "$src" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_C_COMPILER="$cc" > "$tmp/cm.log"
cmake --build "$tmp/cm" > "$tmp/cmbuild.log"
LD_LIBRARY_PATH="$tmp/prefix/lib:$tmp/prefix/lib64" "$tmp/cm/consumer" | grep -q '^consumer ok'

pcdir=$(dirname "$(find "$tmp/prefix" -name vxbase.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs vxbase)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir vxbase)
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$src/main.c" -o "$tmp/pc_consumer" $flags -Wl,-rpath,"$libdir"
"$tmp/pc_consumer" | grep -q '^consumer ok'
echo "consumer: find_package and pkg-config builds run"
