#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the C client against it twice (pkg-config and
# the CMake package) and runs both. Arguments: build directory, source directory, work directory.
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name vlmcore.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir vlmcore)
lib=$(readlink -f "$libdir/libvlmcore.so")
test -L "$libdir/libvlmcore.so" && test -L "$libdir/libvlmcore.so.1" && test -f "$lib" \
  || { echo "soname links missing in $libdir" >&2; exit 1; }
test -f "$work/prefix/include/vlmcore.h"

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/client.c" -o "$work/client-pc" \
  $(pkg-config --cflags --libs vlmcore) -Wl,-rpath,"$libdir"
mkdir -p "$work/run-pc" && VLMCORE_DRIVE_C="$work/run-pc" "$work/client-pc" "$work/run-pc"

cmake -S "$src/tests/client" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir -p "$work/run-cmake" && VLMCORE_DRIVE_C="$work/run-cmake" "$work/cmake-build/client" "$work/run-cmake"
