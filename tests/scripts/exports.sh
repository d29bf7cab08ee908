#!/usr/bin/env bash
# The shared library's dynamic symbol table defines exactly the four entry points.
set -euo pipefail
want=$'rexxVlmGetDeltaF\nrexxVlmGetNewF\nvlmGetDeltaF\nvlmGetNewF'
got=$(nm -D --defined-only "$1" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort)
if [ "$got" != "$want" ]; then
  printf 'exported:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  exit 1
fi
