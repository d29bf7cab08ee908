#!/usr/bin/env bash
# The shared library's dynamic symbol table defines exactly the four original entry points and
# the programs' interface, each under its symbol version.
set -euo pipefail
want=$(sort <<'LIST'
rexxVlmGetDeltaF@@VLMCORE_1
rexxVlmGetNewF@@VLMCORE_1
vlmGetDeltaF@@VLMCORE_1
vlmGetNewF@@VLMCORE_1
vlmCheckF@@VLMCORE_1.1
vlmCodeTextF@@VLMCORE_1.1
vlmFreeF@@VLMCORE_1.1
vlmInfoF@@VLMCORE_1.1
vlmInfoMemF@@VLMCORE_1.1
vlmMakeDeltaF@@VLMCORE_1.1
vlmMakeDeltaMemF@@VLMCORE_1.1
vlmOptionsInitF@@VLMCORE_1.1
vlmRebuildF@@VLMCORE_1.1
vlmRebuildMemF@@VLMCORE_1.1
vlmChecksumF@@VLMCORE_1.2
vlmChecksumMemF@@VLMCORE_1.2
vlmVerifyF@@VLMCORE_1.2
vlmVerifyMemF@@VLMCORE_1.2
LIST
)
got=$(nm -D --defined-only "$1" | awk '$2 != "A" { print $3 }' | sort)
if [ "$got" != "$want" ]; then
  printf 'exported:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  exit 1
fi
