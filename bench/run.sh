#!/usr/bin/env bash
# The vlm tool against its peers: builds and rebuilds with vlm (cli/vlm; exact, and compact
# when the tool offers it, and exact without the checksum trailer, vlmn), zstd -3 --long --patch-from, xdelta3 -9 and optionally bsdiff, on
# real version pairs of Debian files (fetched with apt-get download when missing) and on
# generated inputs. Runs alternate between the tools; each figure is a median. Prints the
# machine's load, the medians (wall seconds, peak RSS, delta sizes), the ratios table
#   build ÷ zstd -3 --long --patch-from | build ÷ xdelta3 -9 | rebuild ÷ (cp NEW && sync) |
#   build peak RSS ÷ (NEW + OLD)
# and the goals of the speed, compact-delta and checksum work, each met or missed by how much. The deltas
# of 1, 3 and 7 threads are checked to be the measured ones, byte for byte.
#
# Usage: bench/run.sh [BUILDDIR]     (default: build)
# Environment: VLM_BENCH_RUNS   runs per tool and input (default 5; 0 only fetches the inputs)
#              VLM_BENCH_INPUTS inputs, from: tzdata libssl libc libcrypto postgres libjvm
#                               modules random zeros pattern (default: all but libcrypto)
#              VLM_BENCH_PEERS  peers, from: zstd xdelta3 bsdiff (default: zstd xdelta3)
#              VLM_BENCH_THREADS  threads of vlm delta (-T; default 2, when vlm has -T)
#              VLM_BENCH_BSDIFF_RUNS  runs of bsdiff, which takes minutes on some inputs
#                               (default 1)
# Inputs and results go to bench/out (not versioned).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
out="$here/out"
runs=${VLM_BENCH_RUNS:-5}
bsdiff_runs=${VLM_BENCH_BSDIFF_RUNS:-1}
inputs=${VLM_BENCH_INPUTS:-"tzdata libssl libc postgres libjvm modules random zeros pattern"}
peers=${VLM_BENCH_PEERS:-"zstd xdelta3"}
threads=${VLM_BENCH_THREADS:-2}
vlm="$build/cli/vlm"
[ -x "$vlm" ] || { echo "run.sh: $vlm not built (cmake --build $build --target vlm)" >&2; exit 1; }
# What the tool offers: compact deltas (a second vlm tool, vlmc) and a thread count.
help=$("$vlm" --help 2>&1 || true)
vlm_flags=""
case $help in *--threads*) vlm_flags="-T $threads" ;; *) threads=1 ;; esac
vlm_tools="vlm"
case $help in *--compact*) vlm_tools="vlm vlmc" ;; esac
case $help in *--no-checksum*) vlm_tools+=" vlmn" ;; esac

need=()
for p in $peers; do command -v "$p" >/dev/null || need+=("$p"); done
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "run.sh: missing ${need[*]}; run as root" >&2; exit 1; fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
mkdir -p "$out"

# ---- inputs: pairs OLD NEW under $out/<name>/ ----
gen() {   # name kind size seed
  local d="$out/$1"
  mkdir -p "$d"
  [ -s "$d/old" ] && [ -s "$d/new" ] || python3 "$here/gen.py" "$2" "$3" "$4" "$d/old" "$d/new"
}
debpair() {   # name package oldversion newversion path-inside-package
  local d="$out/$1" v deb x
  mkdir -p "$d"
  [ -s "$d/old" ] && [ -s "$d/new" ] && return 0
  mkdir -p "$out/debs"
  for v in "$3" "$4"; do
    # apt-get download names the file package_version_arch.deb, an epoch's colon as %3a.
    deb=$(ls "$out/debs/$2_${v//:/%3a}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
      (cd "$out/debs" && apt-get download -qq "$2=$v" 2>/dev/null) || return 1
      deb=$(ls "$out/debs/$2_${v//:/%3a}"_*.deb 2>/dev/null | head -n 1 || true)
    fi
    [ -n "$deb" ] || return 1
    x="$out/debs/x-$2-$v"
    [ -e "$x/$5" ] || { mkdir -p "$x" && dpkg-deb -x "$deb" "$x"; }
  done
  cp "$out/debs/x-$2-$3/$5" "$d/old" && cp "$out/debs/x-$2-$4/$5" "$d/new"
}
available=()
for i in $inputs; do
  case $i in
    tzdata) debpair tzdata tzdata 2026b-0+deb12u1 2026f-0+deb12u1 usr/share/zoneinfo/tzdata.zi ;;
    libssl) debpair libssl libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 \
        usr/lib/x86_64-linux-gnu/libssl.so.3 ;;
    libc) debpair libc libc6 2.36-9+deb12u14 2.36-9+deb12u15 lib/x86_64-linux-gnu/libc.so.6 ;;
    libcrypto) debpair libcrypto libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 \
        usr/lib/x86_64-linux-gnu/libcrypto.so.3 ;;
    postgres) debpair postgres postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1 \
        usr/lib/postgresql/15/bin/postgres ;;
    libjvm) debpair libjvm openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 \
        usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so ;;
    modules) debpair modules openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 \
        usr/lib/jvm/java-17-openjdk-amd64/lib/modules ;;
    random) gen random random $((64 << 20)) 1 ;;
    zeros) gen zeros zeros $((8 << 20)) 2 ;;
    pattern) gen pattern pattern $((8 << 20)) 3 ;;
    *) echo "run.sh: unknown input $i" >&2; exit 2 ;;
  esac && available+=("$i") || echo "skipping $i: not fetched"
done

[ "$runs" -gt 0 ] || { echo "inputs ready: ${available[*]}"; exit 0; }

# ---- one measured run: wall microseconds and peak RSS (KiB) appended to a record file ----
# Timed from the command's start to its end (timeit.py), without the harness's own costs.
measure() {   # recordfile command...
  local rec=$1; shift
  python3 "$here/timeit.py" "$rec" "$out/.err" "$@" || { cat "$out/.err" >&2; return 1; }
}
div() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { printf f, a / b }'; }
median() {   # recordfile column -> median
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

# zstd's window must hold OLD: --long=27 (128 MiB) up to that size, 30 above it.
zlong() { [ "$(stat -c %s "$1")" -gt $((120 << 20)) ] && echo 30 || echo 27; }
build_cmd() {   # tool old new delta
  case $1 in
    vlm) echo "$vlm delta $3 $2 $4 --quiet $vlm_flags" ;;
    vlmc) echo "$vlm delta $3 $2 $4 --quiet --compact $vlm_flags" ;;
    vlmn) echo "$vlm delta $3 $2 $4 --quiet --no-checksum $vlm_flags" ;;
    xdelta3) echo "xdelta3 -9 -f -e -s $2 $3 $4" ;;
    bsdiff) echo "bsdiff $2 $3 $4" ;;
    zstd) echo "zstd -q -f -3 --long=$(zlong "$2") --patch-from=$2 $3 -o $4" ;;
  esac
}
apply_cmd() {   # tool old delta new
  case $1 in
    vlm | vlmc | vlmn) echo "$vlm rebuild $4 $2 $3 --quiet" ;;
    xdelta3) echo "xdelta3 -f -d -s $2 $3 $4" ;;
    bsdiff) echo "bspatch $2 $4 $3" ;;
    zstd) echo "zstd -q -f -d --long=$(zlong "$2") --memory=2048MB --patch-from=$2 $3 -o $4" ;;
  esac
}

tools=($vlm_tools $peers)
table=()
goals=()
load() { awk '{ printf "load average %s %s %s (1, 5, 15 min)", $1, $2, $3 }' /proc/loadavg; }
echo "machine: $(nproc) processors online, $(load) at the start"
echo "vlm delta: $threads thread(s)${vlm_flags:+ ($vlm_flags)}; tools: ${tools[*]}; $runs runs each"
# goal LABEL VALUE LIMIT: a line saying whether VALUE <= LIMIT, and if not, by how much.
goal() {
  goals+=("$(awk -v l="$1" -v v="$2" -v g="$3" 'BEGIN {
    if (v <= g) printf "  %-44s %6.2f <= %.2f  met", l, v, g;
    else printf "  %-44s %6.2f <= %.2f  MISSED by %.2f (%.0f %%)", l, v, g, v - g, 100 * (v - g) / g }')")
}
printf '\n%-9s %-8s %10s %10s %10s %10s %12s\n' input tool build_s apply_s build_MiB apply_MiB delta_bytes
for name in "${available[@]}"; do
  d="$out/$name"
  rm -f "$d"/*.rec
  for ((r = 0; r < runs; ++r)); do
    # Each round starts with another tool: a run finds memory warm from the one before it (on a
    # virtual machine, pages the host has not yet backed cost more to touch the first time), so
    # no tool may always come first or always follow a larger one.
    order=("${tools[@]:r % ${#tools[@]}}" "${tools[@]:0:r % ${#tools[@]}}")
    # The round's first run would still pay for memory the host took back while the rebuilds
    # ran, and with a run count that is no multiple of the tools, some tools would come first
    # more often than others (the exact build against itself without the checksum showed 1.14
    # here, 1.03 alternated): an unmeasured build goes first.
    rm -f "$d/delta.warm"
    $(build_cmd vlm "$d/old" "$d/new" "$d/delta.warm") >/dev/null 2>&1 || true
    rm -f "$d/delta.warm"
    for t in "${order[@]}"; do
      [ "$t" = bsdiff ] && [ "$r" -ge "$bsdiff_runs" ] && continue
      rm -f "$d/delta.$t"
      measure "$d/build.$t.rec" $(build_cmd "$t" "$d/old" "$d/new" "$d/delta.$t")
    done
    for t in "${order[@]}" cp; do
      [ "$t" = bsdiff ] && [ "$r" -ge "$bsdiff_runs" ] && continue
      rm -f "$d/new.$t"
      src="$d/delta.$t"
      [ "$t" = cp ] && src="$d/new"
      if [ "$t" = cp ]; then
        measure "$d/apply.cp.rec" sh -c "cp '$src' '$d/new.cp' && sync"
      else
        measure "$d/apply.$t.rec" $(apply_cmd "$t" "$d/old" "$src" "$d/new.$t")
      fi
      cmp -s "$d/new" "$d/new.$t" || { echo "run.sh: $t did not rebuild NEW of $name" >&2; exit 1; }
    done
  done
  # Every thread count makes the same bytes.
  if [ -n "$vlm_flags" ]; then
    for n in 1 3 7; do
      for t in $vlm_tools; do
        rm -f "$d/delta.$t.T$n"
        flags="--quiet -T $n"
        [ "$t" = vlmc ] && flags+=" --compact"
        [ "$t" = vlmn ] && flags+=" --no-checksum"
        "$vlm" delta "$d/new" "$d/old" "$d/delta.$t.T$n" $flags
        cmp -s "$d/delta.$t" "$d/delta.$t.T$n" ||
          { echo "run.sh: $t -T $n made another delta of $name" >&2; exit 1; }
        rm -f "$d/delta.$t.T$n"
      done
    done
  fi
  for t in "${tools[@]}"; do
    printf '%-9s %-8s %10s %10s %10s %10s %12d\n' "$name" "$t" \
      "$(div "$(median "$d/build.$t.rec" 1)" 1000000 %.3f)" \
      "$(div "$(median "$d/apply.$t.rec" 1)" 1000000 %.3f)" \
      "$(div "$(median "$d/build.$t.rec" 2)" 1024 %.1f)" \
      "$(div "$(median "$d/apply.$t.rec" 2)" 1024 %.1f)" \
      "$(stat -c %s "$d/delta.$t")"
  done
  printf '%-9s %-8s %10s %10s\n' "$name" "cp+sync" - "$(div "$(median "$d/apply.cp.rec" 1)" 1000000 %.3f)"
  vb=$(median "$d/build.vlm.rec" 1)
  row="| $name $(div "$(stat -c %s "$d/old")" 1048576 %.1f) MiB |"
  for t in zstd xdelta3; do
    if [ -s "$d/build.$t.rec" ]; then row+=" $(div "$vb" "$(median "$d/build.$t.rec" 1)" %.2f) |"; else row+=" — |"; fi
  done
  row+=" $(div "$(median "$d/apply.vlm.rec" 1)" "$(median "$d/apply.cp.rec" 1)" %.2f) |"
  row+=" $(div "$(median "$d/build.vlm.rec" 2)" $(( ($(stat -c %s "$d/old") + $(stat -c %s "$d/new")) / 1024 )) %.2f) |"
  table+=("$row")

  # The goals of this pair.
  zb=""; [ -s "$d/build.zstd.rec" ] && zb=$(median "$d/build.zstd.rec" 1)
  cpb=$(median "$d/apply.cp.rec" 1)
  mib=$(( ($(stat -c %s "$d/old") + $(stat -c %s "$d/new")) / 1024 ))
  case $name in random | zeros | pattern) zgoal=0.5 ;; *) zgoal=0.8 ;; esac
  [ -n "$zb" ] && goal "$name: build ÷ zstd ($threads threads)" "$(div "$vb" "$zb" %.4f)" $zgoal
  goal "$name: rebuild ÷ cp+sync" "$(div "$(median "$d/apply.vlm.rec" 1)" "$cpb" %.4f)" 1.2
  goal "$name: build peak RSS ÷ (NEW+OLD)" "$(div "$(median "$d/build.vlm.rec" 2)" $mib %.4f)" 3
  if [ -s "$d/build.vlmc.rec" ]; then
    case $name in
      tzdata) sgoal=0.32 ;; libssl) sgoal=0.60 ;; libc) sgoal=0.47 ;; postgres) sgoal=0.66 ;;
      libjvm) sgoal=0.62 ;; *) sgoal="" ;;
    esac
    sr=$(div "$(stat -c %s "$d/delta.vlmc")" "$(stat -c %s "$d/delta.vlm")" %.4f)
    if [ -n "$sgoal" ]; then
      goal "$name: compact size ÷ exact" "$sr" $sgoal
      cb=$(median "$d/build.vlmc.rec" 1)
      [ -n "$zb" ] && goal "$name: compact build ÷ zstd" "$(div "$cb" "$zb" %.4f)" 1.5
      goal "$name: compact build peak RSS ÷ (NEW+OLD)" "$(div "$(median "$d/build.vlmc.rec" 2)" $mib %.4f)" 3
    else
      goals+=("  $(printf '%-44s %6.2f' "$name: compact size ÷ exact (no goal)" "$sr")")
    fi
    goal "$name: compact rebuild ÷ cp+sync" "$(div "$(median "$d/apply.vlmc.rec" 1)" "$cpb" %.4f)" 1.2
  fi
  # What the checksum trailer costs: hashing OLD and NEW in the build and the rebuild.
  if [ -s "$d/build.vlmn.rec" ]; then
    goal "$name: build ÷ build without checksum" "$(div "$vb" "$(median "$d/build.vlmn.rec" 1)" %.4f)" 1.05
    goal "$name: rebuild ÷ rebuild without checksum" \
      "$(div "$(median "$d/apply.vlm.rec" 1)" "$(median "$d/apply.vlmn.rec" 1)" %.4f)" 1.05
  fi
done

echo
echo "| pair (OLD size) | build ÷ zstd -3 --long --patch-from | build ÷ xdelta3 -9 | rebuild ÷ (cp NEW && sync) | build peak RSS ÷ (NEW+OLD) |"
echo "|---|---|---|---|---|"
printf '%s\n' "${table[@]}"

echo
echo "Goals (medians; $threads thread(s); machine: $(load) at the end)"
printf '%s\n' "${goals[@]}"
