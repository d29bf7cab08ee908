#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the C client against it twice (pkg-config and
# the CMake package) and runs both. Arguments: build directory, source directory, work directory.
set -euo pipefail
# The system's Python, where Debian's pytest and hypothesis are.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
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

# The programs' interface, from C and from Python, as installed: the Python package finds the
# library in a prefix the system's library search does not know.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/programs.c" -o "$work/programs" \
  $(pkg-config --cflags --libs vlmcore) -Wl,-rpath,"$libdir"
mkdir -p "$work/run-programs/c"
VLMCORE_DRIVE_C="$work/run-programs/c" "$work/programs" "$work/run-programs"
pydir=$(dirname "$(find "$work/prefix" -path '*/vlmcore/__init__.py')")
[ -f "$pydir/py.typed" ] || { echo "the Python package lacks py.typed in $pydir" >&2; exit 1; }
env -u VLMCORE_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$pydir")" \
  "$python" "$src/tests/python/smoke.py" "$pydir" "$lib"
