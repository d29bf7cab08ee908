#!/usr/bin/env bash
# Runs each fuzz target of a fuzzing build for its share of the given seconds, starting from
# the committed seed corpus. Usage: tools/fuzz.sh BUILDDIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/fuzz.sh BUILDDIR SECONDS}
seconds=${2:?usage: tools/fuzz.sh BUILDDIR SECONDS}
targets=(fuzz_applier fuzz_builder)
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
for t in "${targets[@]}"; do
  exe=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "fuzz.sh: $t not built in $build" >&2; exit 1; }
  work="$build/fuzz-corpus/${t#fuzz_}"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/${t#fuzz_}" ] && seeds=("fuzz/corpus/${t#fuzz_}")
  echo "== $t: $share s"
  log="$build/$t.log"
  rc=0
  "$exe" -max_total_time="$share" -print_final_stats=1 -rss_limit_mb=2048 -timeout=30 \
    -artifact_prefix="$build/$t-" "$work" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY)' "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz.sh: $t failed (exit $rc); log $log, artifacts $build/$t-*" >&2
    exit 1
  fi
done
