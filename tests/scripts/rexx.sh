#!/usr/bin/env bash
# Runs one REXX test script in a fresh work directory that also serves as drive C.
# Arguments: the script, the work directory. Regina finds libvlmcore.so on LD_LIBRARY_PATH.
set -euo pipefail
script=$(readlink -f "$1") work=$2
rm -rf "$work" && mkdir -p "$work"
VLMCORE_DRIVE_C="$work" exec regina "$script" "$work"
