#!/usr/bin/env bash
# Sets up a fresh Debian machine (as root it installs what is missing), builds vlmcore and its
# vlm command, makes a delta between two versions of a real file, rebuilds the new version
# from the old one and the delta, and shows that the result is identical, dates included.
#
# The two versions are libcrypto from two versions of the Debian package libssl3 (fetched with
# apt-get download). Offline, the old version is a library of this system and the new one an
# edited copy of it. Set VLM_DEMO_OLD and VLM_DEMO_NEW to use files of your own.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
vlm_install_deps

build=build-demo
echo "== building vlm in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_TESTS=OFF -DVLM_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vlm >/dev/null
vlm=$build/cli/vlm

work=$(mktemp -d "${TMPDIR:-/tmp}/vlm-demo.XXXXXX")
export VLMCORE_DRIVE_C=$work/drive-c   # the error log goes here
mkdir -p "$VLMCORE_DRIVE_C"
old=$work/old new=$work/new

fetch_two_versions() {
  local pkg=libssl3 member=usr/lib/x86_64-linux-gnu/libcrypto.so.3 versions v i=0
  versions=$(apt-cache madison "$pkg" 2>/dev/null | awk '{ print $3 }' | sort -uV | tail -n 2)
  [ "$(printf '%s\n' "$versions" | grep -c .)" -eq 2 ] || return 1
  for v in $versions; do
    i=$((i + 1))
    (cd "$work" && apt-get download -q "$pkg=$v" >/dev/null 2>&1) || return 1
    dpkg-deb -x "$work/${pkg}_$(printf '%s' "$v" | sed 's/^[0-9]*://')"_*.deb "$work/v$i" || return 1
  done
  cp -p "$work/v1/$member" "$old" && cp -p "$work/v2/$member" "$new" || return 1
  echo "OLD: $member from $pkg $(printf '%s\n' "$versions" | head -n 1)"
  echo "NEW: $member from $pkg $(printf '%s\n' "$versions" | tail -n 1)"
}

edited_copy() {
  local source
  source=$(readlink -f /lib/x86_64-linux-gnu/libc.so.6 2>/dev/null || readlink -f /bin/sh)
  cp "$source" "$old"
  cp "$source" "$new"
  local size=$(stat -c %s "$old") at
  for at in 1 3 5 7; do   # overwrite 4 KiB in four places with bytes from elsewhere in the file
    dd if="$old" of="$new" bs=4096 count=1 skip=$((size / 4096 / 9 * (at + 1))) \
      seek=$((size / 4096 / 9 * at)) conv=notrunc status=none
  done
  printf 'a new tail for the new version\n' >>"$new"
  touch -d '2024-02-29 12:34:56' "$new"
  echo "OLD: $source"
  echo "NEW: an edited copy of it"
}

if [ -n "${VLM_DEMO_OLD:-}" ] && [ -n "${VLM_DEMO_NEW:-}" ]; then
  cp -p "$VLM_DEMO_OLD" "$old" && cp -p "$VLM_DEMO_NEW" "$new"
elif ! fetch_two_versions; then
  echo "(no two package versions available: using a file of this system)"
  edited_copy
fi

echo
echo "== vlm delta (it tells the size and the time; on a terminal a long run shows a bar)"
"$vlm" delta "$new" "$old" "$work/new.vlm"
echo
echo "== vlm info"
"$vlm" info "$work/new.vlm"
echo
echo "== vlm rebuild"
"$vlm" rebuild "$work/rebuilt" "$old" "$work/new.vlm"
echo
echo "== sizes (bytes)"
printf '   OLD %12s\n   NEW %12s\n   delta %10s\n   rebuilt %8s\n' "$(stat -c %s "$old")" \
  "$(stat -c %s "$new")" "$(stat -c %s "$work/new.vlm")" "$(stat -c %s "$work/rebuilt")"
# Before cmp: reading a file may move its access time.
echo "== stat: last write, last access, permissions"
stat -c '   %n: %y | %x | %A' "$new" "$work/rebuilt"
# The format keeps times to two seconds, as the file systems it was made for did.
if [ $(( $(stat -c %Y "$new") / 2 )) -eq $(( $(stat -c %Y "$work/rebuilt") / 2 )) ]; then
  echo "   last-write date restored"
else
  echo "   last-write date NOT restored" >&2
  exit 1
fi
echo "== cmp NEW rebuilt"
cmp "$new" "$work/rebuilt" || exit 1
echo "   identical"
echo
echo "(work files in $work)"
