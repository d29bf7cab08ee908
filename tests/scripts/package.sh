#!/usr/bin/env bash
# The Debian packages, as a user gets them: made with cpack from a build, checked by lintian,
# unpacked with dpkg -x into a scratch root and used from there only: their contents and
# dependencies, the C clients built with pkg-config against them, the Python package, vlm delta,
# rebuild and check, and the library loaded by Regina. As root, on a machine where none of them is installed,
# they are then installed with dpkg, used, and removed, leaving nothing behind.
# Arguments: build directory, source directory, work directory.
set -euo pipefail
# The system's Python, which python3-vlmcore is for and where Debian's pytest and hypothesis are.
python=/usr/bin/python3
build=$(readlink -f "$1") src=$(readlink -f "$2") work=$3
rm -rf "$work" && mkdir -p "$work" && work=$(readlink -f "$work")
fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")-1
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
declare -A deb
for p in libvlmcore1 libvlmcore-dev vlm python3-vlmcore; do
  arch=amd64
  [ "$p" = python3-vlmcore ] && arch=all
  deb[$p]="$work/out/${p}_${version}_${arch}.deb"
  [ -f "${deb[$p]}" ] || fail "no $(basename "${deb[$p]}") in $(ls "$work/out")"
done

# Errors fail; warnings and notes are shown.
lintian --allow-root --fail-on error "$work"/out/*.deb || fail "lintian reports errors"

depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g'; }
for p in libdivsufsort3 libxxhash0 libstdc++6; do
  depends "${deb[libvlmcore1]}" | grep -qx "$p" || fail "libvlmcore1 does not depend on $p"
done
[ "$(dpkg-deb -f "${deb[libvlmcore-dev]}" Depends)" = "libvlmcore1 (= $version)" ] \
  || fail "libvlmcore-dev depends on '$(dpkg-deb -f "${deb[libvlmcore-dev]}" Depends)'"
depends "${deb[vlm]}" | grep -q libvlmcore && fail "vlm depends on the library's package"
depends "${deb[vlm]}" | grep -qx libxxhash0 || fail "vlm does not depend on libxxhash0"
[ "$(dpkg-deb -f "${deb[python3-vlmcore]}" Depends)" = "python3, libvlmcore1 (= $version)" ] \
  || fail "python3-vlmcore depends on '$(dpkg-deb -f "${deb[python3-vlmcore]}" Depends)'"
# The library's package runs no script of its own: dpkg's ldconfig trigger does the work.
controls=$(dpkg-deb --ctrl-tarfile "${deb[libvlmcore1]}" | tar t | sed 's|^\./||' | grep . | sort | xargs)
[ "$controls" = "control md5sums shlibs triggers" ] || fail "libvlmcore1's control files: $controls"
[ "$(dpkg-deb --ctrl-tarfile "${deb[libvlmcore1]}" | tar xO ./triggers)" = "activate-noawait ldconfig" ] \
  || fail "libvlmcore1 does not activate the ldconfig trigger"

# Each package holds exactly its own files.
lib=usr/lib/x86_64-linux-gnu
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort | xargs; }
expect_files() {
  local got; got=$(files "${deb[$1]}")
  [ "$got" = "$2" ] || fail "$1 holds: $got"
}
doc() { echo "usr/share/doc/$1/changelog.Debian.gz usr/share/doc/$1/copyright"; }
expect_files libvlmcore1 "$lib/libvlmcore.so.1 $lib/libvlmcore.so.${version%-1} $(doc libvlmcore1)"
expect_files libvlmcore-dev "usr/include/vlmcore.h $lib/cmake/vlmcore/vlmcoreConfig.cmake \
$lib/cmake/vlmcore/vlmcoreConfigVersion.cmake \
$lib/cmake/vlmcore/vlmcoreTargets-$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr 'A-Z' 'a-z').cmake \
$lib/cmake/vlmcore/vlmcoreTargets.cmake $lib/libvlmcore.so $lib/pkgconfig/vlmcore.pc \
usr/share/doc/libvlmcore-dev/README.md $(doc libvlmcore-dev) usr/share/man/man3/vlmcore.3.gz"
expect_files vlm "usr/bin/vlm usr/share/doc/vlm/README.md $(doc vlm) usr/share/man/man1/vlm.1.gz"
py=usr/lib/python3/dist-packages/vlmcore
expect_files python3-vlmcore "$py/__init__.py $py/_installed.py $py/py.typed $(doc python3-vlmcore)"

root=$work/root
for p in libvlmcore1 libvlmcore-dev vlm python3-vlmcore; do dpkg -x "${deb[$p]}" "$root"; done
usr=$root/usr
cmp "$src/LICENSE" "$usr/share/doc/vlm/copyright" || fail "copyright is not the LICENSE"
for f in "$usr/bin/vlm" "$root/$lib/libvlmcore.so.${version%-1}"; do
  file "$f" | grep -q ', stripped' || fail "$f is not stripped: $(file "$f")"
done
test -L "$root/$lib/libvlmcore.so" && test -L "$root/$lib/libvlmcore.so.1" \
  && test -f "$(readlink -f "$root/$lib/libvlmcore.so")" || fail "soname links missing in $lib"
for page in "$usr/share/man/man1/vlm.1.gz" "$usr/share/man/man3/vlmcore.3.gz"; do
  out=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$out" ] || fail "$page: $out"
done

# pkg-config as written for /usr, moved to the scratch root: nothing of the build or the system.
pc_dir=$root/$lib/pkgconfig
grep -qx 'prefix=/usr' "$pc_dir/vlmcore.pc" || fail "vlmcore.pc: $(cat "$pc_dir/vlmcore.pc")"
export PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_PATH=
pc() { pkg-config --define-variable=prefix="$usr" "$@" vlmcore; }
[ "$(pc --modversion)" = "${version%-1}" ] || fail "pkg-config finds another vlmcore"
[ "$(pc --variable=libdir)" = "$usr/lib/x86_64-linux-gnu" ] || fail "libdir: $(pc --variable=libdir)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/client.c" -o "$work/client" \
  $(pc --cflags --libs) -Wl,-rpath,"$(pc --variable=libdir)"
loaded=$(ldd "$work/client" | awk '$1 == "libvlmcore.so.1" { print $3 }')
[ "$(readlink -f "$loaded")" = "$(readlink -f "$root/$lib/libvlmcore.so.1")" ] \
  || fail "the client loads libvlmcore.so.1 from '$loaded'"
mkdir -p "$work/c" && VLMCORE_DRIVE_C="$work/c" "$work/client" "$work/c"

# The programs' interface from C, and the Python package from the unpacked package, finding the
# library the usual way (the library search path), beside itself, and through VLMCORE_LIBRARY;
# the whole Python suite runs against it.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/client/programs.c" -o "$work/programs" \
  $(pc --cflags --libs) -Wl,-rpath,"$(pc --variable=libdir)"
mkdir -p "$work/p/c" && VLMCORE_DRIVE_C="$work/p/c" "$work/programs" "$work/p" >/dev/null
lib_so=$(readlink -f "$root/$lib/libvlmcore.so.1")
smoke() { env "$@" PYTHONPATH="$root/${py%/vlmcore}" "$python" "$src/tests/python/smoke.py" \
  "$root/$py" "$lib_so" >/dev/null; }
smoke -u VLMCORE_LIBRARY LD_LIBRARY_PATH="$root/$lib" || fail "Python through the library path"
smoke -u VLMCORE_LIBRARY -u LD_LIBRARY_PATH || fail "Python finding the library beside itself"
smoke -u LD_LIBRARY_PATH VLMCORE_LIBRARY="$lib_so" || fail "Python through VLMCORE_LIBRARY"
(cd "$work" && env -u VLMCORE_LIBRARY LD_LIBRARY_PATH="$root/$lib" \
  PYTHONPATH="$root/${py%/vlmcore}" VLM_TOOL="$usr/bin/vlm" \
  "$python" -m pytest -q -p no:cacheprovider "$src/tests/python" >"$work/pytest.out" 2>&1) \
  || fail "the Python suite: $(tail -30 "$work/pytest.out")"

# The command: delta, check, rebuild, and check of a file the delta does not make.
use_vlm() {
  local vlm=$1 cli=$2
  mkdir -p "$cli"
  export VLMCORE_DRIVE_C=$cli
  head -c 200000 /dev/urandom >"$cli/old"
  { head -c 120000 "$cli/old"; echo "a change"; tail -c 70000 "$cli/old"; } >"$cli/new"
  "$vlm" --quiet delta "$cli/new" "$cli/old" "$cli/d.vlm"
  "$vlm" check "$cli/new" "$cli/old" "$cli/d.vlm" >"$cli/check.out" \
    || fail "vlm check refused a good delta: $(cat "$cli/check.out")"
  "$vlm" --quiet rebuild "$cli/rebuilt" "$cli/old" "$cli/d.vlm"
  cmp "$cli/new" "$cli/rebuilt" || fail "the rebuilt file differs"
  # Byte 5 changed to another value, whatever the random one was.
  local byte; byte=$([ "$(od -An -c -j5 -N1 "$cli/new" | tr -d ' ')" = X ] && echo Y || echo X)
  cp "$cli/new" "$cli/other" && printf '%s' "$byte" | dd of="$cli/other" bs=1 seek=5 conv=notrunc 2>/dev/null
  if "$vlm" check "$cli/other" "$cli/old" "$cli/d.vlm" >"$cli/check.out"; then
    fail "vlm check passed a file the delta does not make"
  fi
  grep -q "offset 5" "$cli/check.out" || fail "vlm check: $(cat "$cli/check.out")"
}
use_vlm "$usr/bin/vlm" "$work/cli"

# Regina finds the library through the library search path, as the README tells users.
LD_LIBRARY_PATH=$root/$lib "$src/tests/scripts/rexx.sh" "$src/tests/rexx/roundtrip.rexx" \
  "$work/rexx" >"$work/rexx.out" 2>&1 || fail "REXX: $(cat "$work/rexx.out")"
if grep -q FAIL "$work/rexx.out"; then fail "REXX: $(cat "$work/rexx.out")"; fi
echo "package: $(cd "$work/out" && ls ./*.deb | xargs) work from $root"

# Installed for real, then removed: no package may stay in the "rc" state.
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' libvlmcore1 libvlmcore-dev vlm python3-vlmcore 2>/dev/null \
  | awk '$1 != "un" { print }'; }
if [ "$(id -u)" -ne 0 ] || [ -n "$(installed)" ]; then
  echo "package: not installed with dpkg (needs root and none of the packages installed)"
  exit 0
fi
dpkg -i "${deb[libvlmcore1]}" "${deb[libvlmcore-dev]}" "${deb[vlm]}" "${deb[python3-vlmcore]}" \
  >"$work/dpkg.out" 2>&1 \
  || { dpkg -r python3-vlmcore vlm libvlmcore-dev libvlmcore1 >/dev/null 2>&1 || true; fail "dpkg -i: $(cat "$work/dpkg.out")"; }
status=0
(use_vlm /usr/bin/vlm "$work/installed"
 [ "$(pkg-config --variable=libdir vlmcore)" = /usr/lib/x86_64-linux-gnu ] || fail "installed pkg-config"
 # The cache read whole first: grep -q leaving early would end ldconfig with SIGPIPE.
 ldconfig -p >"$work/ldconfig.out"
 grep -Eq "libvlmcore.so.1 .*=> (/usr)?/lib/x86_64-linux-gnu/libvlmcore.so.1$" "$work/ldconfig.out" \
   || fail "ldconfig's cache lacks libvlmcore.so.1"
 # No bytecode beside the installed package: dpkg -r must find only its own files there.
 (cd / && env -u VLMCORE_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$python" \
   "$src/tests/python/smoke.py" /usr/lib/python3/dist-packages/vlmcore \
   /usr/lib/x86_64-linux-gnu/libvlmcore.so.1 >/dev/null) || fail "import vlmcore, installed") \
  || status=$?
unset PKG_CONFIG_LIBDIR
dpkg -r python3-vlmcore vlm libvlmcore-dev libvlmcore1 >>"$work/dpkg.out" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.out")"
[ "$status" -eq 0 ] || exit "$status"
[ -z "$(installed)" ] || fail "left after dpkg -r: $(installed)"
ldconfig -p >"$work/ldconfig.out"
! grep -q libvlmcore.so.1 "$work/ldconfig.out" || fail "ldconfig's cache still names libvlmcore.so.1"
echo "package: installed with dpkg, used and removed without a trace"
