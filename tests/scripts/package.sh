#!/usr/bin/env bash
# The Debian package, as a user gets it: made with cpack from a build, unpacked with dpkg -x
# into a scratch root, and used from there only: its contents and dependencies, the C clients
# built with pkg-config against it, the Python package, vlm delta, rebuild and check, and the
# library loaded by Regina. Arguments: build directory, source directory, work directory.
set -euo pipefail
# The system's Python, where Debian's pytest and hypothesis are.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
build=$(readlink -f "$1") src=$(readlink -f "$2") work=$3
rm -rf "$work" && mkdir -p "$work" && work=$(readlink -f "$work")
fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$work/out/vlmcore_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in $(ls "$work/out")"

depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g')
for p in libdivsufsort3 libstdc++6 python3; do
  grep -qx "$p" <<<"$depends" || fail "Depends lacks $p: $(dpkg-deb -f "$deb" Depends)"
done

root=$work/root
dpkg -x "$deb" "$root"
usr=$root/usr
for f in bin/vlm include/vlmcore.h share/man/man1/vlm.1 share/man/man3/vlmcore.3 \
         share/doc/vlmcore/README.md; do
  [ -f "$usr/$f" ] || fail "missing /usr/$f"
done
pc=$(find "$usr" -name vlmcore.pc)
[ -n "$pc" ] || fail "missing vlmcore.pc"
[ -n "$(find "$usr" -name vlmcoreConfig.cmake)" ] || fail "missing the CMake package"
libdir=$(dirname "$(dirname "$pc")")
test -L "$libdir/libvlmcore.so" && test -L "$libdir/libvlmcore.so.1" \
  && test -f "$(readlink -f "$libdir/libvlmcore.so")" || fail "soname links missing in $libdir"
for page in "$usr/share/man/man1/vlm.1" "$usr/share/man/man3/vlmcore.3"; do
  [ -z "$(groff -man -ww -z "$page" 2>&1)" ] || fail "$page: $(groff -man -ww -z "$page" 2>&1)"
done

# Only the unpacked root is searched: nothing of the build or of the system's vlmcore.
export PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_PATH=
[ "$(pkg-config --modversion vlmcore)" = "$version" ] || fail "pkg-config finds another vlmcore"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/client.c" -o "$work/client" \
  $(pkg-config --cflags --libs vlmcore) -Wl,-rpath,"$(pkg-config --variable=libdir vlmcore)"
loaded=$(ldd "$work/client" | awk '$1 == "libvlmcore.so.1" { print $3 }')
[ "$(readlink -f "$loaded")" = "$(readlink -f "$libdir/libvlmcore.so.1")" ] \
  || fail "the client loads libvlmcore.so.1 from '$loaded'"
mkdir -p "$work/c" && VLMCORE_DRIVE_C="$work/c" "$work/client" "$work/c"

# The command: delta, check, rebuild, and check of a file the delta does not make.
cli=$work/cli
mkdir -p "$cli"
export VLMCORE_DRIVE_C=$cli
head -c 200000 /dev/urandom >"$cli/old"
{ head -c 120000 "$cli/old"; echo "a change"; tail -c 70000 "$cli/old"; } >"$cli/new"
"$usr/bin/vlm" --quiet delta "$cli/new" "$cli/old" "$cli/d.vlm"
"$usr/bin/vlm" check "$cli/new" "$cli/old" "$cli/d.vlm" >"$cli/check.out" \
  || fail "vlm check refused a good delta: $(cat "$cli/check.out")"
"$usr/bin/vlm" --quiet rebuild "$cli/rebuilt" "$cli/old" "$cli/d.vlm"
cmp "$cli/new" "$cli/rebuilt" || fail "the rebuilt file differs"
cp "$cli/new" "$cli/other" && printf 'X' | dd of="$cli/other" bs=1 seek=5 conv=notrunc 2>/dev/null
if "$usr/bin/vlm" check "$cli/other" "$cli/old" "$cli/d.vlm" >"$cli/check.out"; then
  fail "vlm check passed a file the delta does not make"
fi
grep -q "offset 5" "$cli/check.out" || fail "vlm check: $(cat "$cli/check.out")"

# The programs' interface from C, and the Python package from the unpacked package, finding
# the library the usual way (the library search path) and through VLMCORE_LIBRARY; the whole
# Python suite runs against it.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/programs.c" -o "$work/programs" \
  $(pkg-config --cflags --libs vlmcore) -Wl,-rpath,"$(pkg-config --variable=libdir vlmcore)"
mkdir -p "$work/p/c" && VLMCORE_DRIVE_C="$work/p/c" "$work/programs" "$work/p"
pydir=$usr/lib/python3/dist-packages/vlmcore
[ -f "$pydir/__init__.py" ] || fail "missing /usr/lib/python3/dist-packages/vlmcore"
lib=$(readlink -f "$libdir/libvlmcore.so.1")
env -u VLMCORE_LIBRARY LD_LIBRARY_PATH="$libdir" PYTHONPATH="$(dirname "$pydir")" \
  "$python" "$src/tests/python/smoke.py" "$pydir" "$lib" || fail "Python through the library path"
env -u LD_LIBRARY_PATH VLMCORE_LIBRARY="$lib" PYTHONPATH="$(dirname "$pydir")" \
  "$python" "$src/tests/python/smoke.py" "$pydir" "$lib" || fail "Python through VLMCORE_LIBRARY"
(cd "$work" && env -u VLMCORE_LIBRARY LD_LIBRARY_PATH="$libdir" PYTHONPATH="$(dirname "$pydir")" \
  VLM_TOOL="$usr/bin/vlm" "$python" -m pytest -q -p no:cacheprovider "$src/tests/python" \
  >"$work/pytest.out" 2>&1) || fail "the Python suite: $(tail -30 "$work/pytest.out")"

# Regina finds the library through the library search path, as the README tells users.
LD_LIBRARY_PATH=$libdir "$src/tests/scripts/rexx.sh" "$src/tests/rexx/roundtrip.rexx" \
  "$work/rexx" >"$work/rexx.out" 2>&1 || fail "REXX: $(cat "$work/rexx.out")"
if grep -q FAIL "$work/rexx.out"; then fail "REXX: $(cat "$work/rexx.out")"; fi
echo "package: $(basename "$deb") works from $root"
