#!/usr/bin/env bash
# The examples of vlmcore(3), taken from the page as a reader would copy them, built with every
# warning an error against the built library, and run in order: the file examples on two
# versions of a file, then the ones in memory. Arguments: the page, the include directory, the
# library's directory, a work directory.
set -euo pipefail
page=$(readlink -f "$1") include=$(readlink -f "$2") libdir=$(readlink -f "$3") work=$4
rm -rf "$work" && mkdir -p "$work/c"
export VLMCORE_DRIVE_C=$work/c
fail() { echo "man examples: $*" >&2; exit 1; }

names=$(sed -n 's/^\.\\" example: //p' "$page")
[ "$(echo "$names" | wc -l)" -ge 6 ] || fail "fewer than six examples in $page: $names"
for name in $names; do
  # The lines between .EX and .EE after the marker, with the page's escapes undone.
  awk -v name="$name" '
    $0 == ".\\\" example: " name { found = 1; next }
    found && $0 == ".EX" { inside = 1; next }
    inside && $0 == ".EE" { exit }
    inside { print }' "$page" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' \
    >"$work/$name.c"
  [ -s "$work/$name.c" ] || fail "example $name is empty"
  cc -std=c11 -Wall -Wextra -Werror -pedantic -I"$include" "$work/$name.c" -o "$work/$name" \
    -L"$libdir" -lvlmcore -Wl,-rpath,"$libdir" || fail "example $name does not build"
done

cd "$work"
head -c 300000 /dev/urandom >app-1.0.bin
{ head -c 100000 app-1.0.bin; echo "what 2.0 adds"; tail -c 150000 app-1.0.bin; } >app-2.0.bin
run() { "./$1" >"$1.out" 2>"$1.err" || fail "$1 exits $?: $(cat "$1.out" "$1.err")"; }
run make-delta
[ -f app-2.0.vlm ] && grep -q "100 %" make-delta.out || fail "make-delta: $(cat make-delta.out)"
run check
grep -qx "the delta rebuilds app-2.0.bin exactly" check.out || fail "check: $(cat check.out)"
run info
grep -q "author 42, OLD 300000 bytes, NEW 250014 bytes" info.out || fail "info: $(cat info.out)"
run rebuild
cmp app-2.0.bin rebuilt-2.0.bin || fail "the rebuilt file differs"
run make-delta-in-memory
grep -qx "cancelled, nothing made" make-delta-in-memory.out \
  || fail "make-delta-in-memory: $(cat make-delta-in-memory.out)"
run rebuild-in-memory
[ "$(cat rebuild-in-memory.out)" = $'rebuilt (read-only)\nrefused: the delta was made from another OLD' ] \
  || fail "rebuild-in-memory: $(cat rebuild-in-memory.out)"
for name in $names; do [ ! -s "$name.err" ] || fail "$name wrote to standard error: $(cat "$name.err")"; done
echo "man examples: $(echo $names) built and ran"
