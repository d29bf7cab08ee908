#!/usr/bin/env bash
# A few seconds of the benchmark for CI: builds and applies a delta of small generated pairs
# with the engine's driver, checks that NEW comes back and that every mode of the index builds
# the suffix array's delta. No peers needed.
# Usage: bench/smoke.sh BUILDDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/smoke.sh BUILDDIR}" && pwd)
vlmbench="$build/bench/vlmbench"
[ -x "$vlmbench" ] || { echo "smoke.sh: $vlmbench not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in random zeros pattern; do
  python3 "$here/gen.py" "$kind" $((1 << 20)) 7 "$work/old" "$work/new"
  t0=$(date +%s%N)
  "$vlmbench" delta "$work/new" "$work/old" "$work/delta" 2>/dev/null
  t1=$(date +%s%N)
  "$vlmbench" apply "$work/old" "$work/delta" "$work/back" 2>/dev/null
  t2=$(date +%s%N)
  cmp -s "$work/new" "$work/back" || { echo "smoke.sh: $kind: NEW not rebuilt" >&2; exit 1; }
  "$vlmbench" compare "$work/new" "$work/old" >"$work/compare" 2>/dev/null ||
    { cat "$work/compare" >&2; echo "smoke.sh: $kind: the index modes disagree" >&2; exit 1; }
  printf 'smoke %-8s NEW %8d bytes, delta %8d bytes, build %6.3f s, apply %6.3f s\n' "$kind" \
    "$(stat -c %s "$work/new")" "$(stat -c %s "$work/delta")" \
    "$(awk -v t=$((t1 - t0)) 'BEGIN { print t / 1e9 }')" "$(awk -v t=$((t2 - t1)) 'BEGIN { print t / 1e9 }')"
  rm -f "$work"/*
done
