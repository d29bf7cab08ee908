#!/usr/bin/env bash
# Builds and applies deltas with vlmcore's engine (bench/vlmbench) and with the peers
# xdelta3 -9, bsdiff/bspatch and zstd --patch-from (level 3), on generated inputs and, when
# they can be fetched, real version pairs; prints median times of alternating runs, peak memory
# and delta sizes, and vlmcore's times as ratios to each peer (apply also against cp of NEW).
#
# Usage: bench/run.sh [BUILDDIR]     (default: build)
# Environment: VLM_BENCH_RUNS   runs per tool and input (default 3)
#              VLM_BENCH_INPUTS inputs to run, from: random zeros pattern postgres libjvm
#                               (default: all)
#              VLM_BENCH_PEERS  peers to run, from: xdelta3 bsdiff zstd (default: all)
#              VLM_BENCH_BSDIFF_RUNS  runs of bsdiff, which takes minutes on some inputs
#                               (default 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
out="$here/out"
runs=${VLM_BENCH_RUNS:-3}
bsdiff_runs=${VLM_BENCH_BSDIFF_RUNS:-1}
inputs=${VLM_BENCH_INPUTS:-"random zeros pattern postgres libjvm"}
peers=${VLM_BENCH_PEERS:-"xdelta3 bsdiff zstd"}
vlmbench="$build/bench/vlmbench"
[ -x "$vlmbench" ] || { echo "run.sh: $vlmbench not built (cmake --build $build --target vlmbench)" >&2; exit 1; }

need=()
command -v xdelta3 >/dev/null || need+=(xdelta3)
command -v bsdiff >/dev/null || need+=(bsdiff)
command -v zstd >/dev/null || need+=(zstd)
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
  local d="$out/$1" v
  mkdir -p "$d"
  [ -s "$d/old" ] && [ -s "$d/new" ] && return 0
  for v in "$3" "$4"; do
    local deb="$out/debs/$2_$v.deb"
    mkdir -p "$out/debs" "$out/debs/x-$v"
    if [ ! -s "$deb" ]; then
      (cd "$out/debs" && apt-get download -qq "$2=$v" 2>/dev/null) || return 1
      mv "$out/debs/$2_$(echo "$v" | sed 's/:/%3a/')"_*.deb "$deb" 2>/dev/null || true
    fi
    [ -s "$deb" ] || return 1
    dpkg-deb -x "$deb" "$out/debs/x-$v"
  done
  cp "$out/debs/x-$3/$5" "$d/old" && cp "$out/debs/x-$4/$5" "$d/new"
}
available=()
for i in $inputs; do
  case $i in
    random) gen random random $((64 << 20)) 1 && available+=(random) ;;
    zeros) gen zeros zeros $((8 << 20)) 2 && available+=(zeros) ;;
    pattern) gen pattern pattern $((8 << 20)) 3 && available+=(pattern) ;;
    postgres) debpair postgres postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1 \
        usr/lib/postgresql/15/bin/postgres && available+=(postgres) || echo "skipping postgres: not fetched" ;;
    libjvm) debpair libjvm openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 \
        usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so && available+=(libjvm) || echo "skipping libjvm: not fetched" ;;
  esac
done

# ---- one measured run: wall seconds and peak RSS (MiB) appended to a record file ----
measure() {   # recordfile command...
  local rec=$1; shift
  local t0 t1 mem
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$out/.mem" "$@" >/dev/null 2>"$out/.err" || { cat "$out/.err" >&2; return 1; }
  t1=$(date +%s%N)
  mem=$(tail -n 1 "$out/.mem")
  echo "$(( (t1 - t0) / 1000 )) $mem" >>"$rec"
}
div() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { printf f, a / b }'; }
median() {   # recordfile column -> median
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

build_cmd() {   # tool old new delta
  case $1 in
    vlmcore) echo "$vlmbench delta $3 $2 $4" ;;
    xdelta3) echo "xdelta3 -9 -f -e -s $2 $3 $4" ;;
    bsdiff) echo "bsdiff $2 $3 $4" ;;
    zstd) echo "zstd -q -f --patch-from=$2 $3 -o $4" ;;
  esac
}
apply_cmd() {   # tool old delta new
  case $1 in
    vlmcore) echo "$vlmbench apply $2 $3 $4" ;;
    xdelta3) echo "xdelta3 -f -d -s $2 $3 $4" ;;
    bsdiff) echo "bspatch $2 $4 $3" ;;
    zstd) echo "zstd -q -f -d --memory=2048MB --patch-from=$2 $3 -o $4" ;;
    cp) echo "cp $3 $4" ;;
  esac
}

tools=(vlmcore $peers)
printf '\n%-9s %-8s %10s %10s %10s %10s %12s\n' input tool build_s apply_s build_MiB apply_MiB delta_bytes
for name in "${available[@]}"; do
  d="$out/$name"
  rm -f "$d"/*.rec
  for ((r = 0; r < runs; ++r)); do
    for t in "${tools[@]}"; do
      [ "$t" = bsdiff ] && [ "$r" -ge "$bsdiff_runs" ] && continue
      rm -f "$d/delta.$t"
      measure "$d/build.$t.rec" $(build_cmd "$t" "$d/old" "$d/new" "$d/delta.$t")
    done
    for t in "${tools[@]}" cp; do
      [ "$t" = bsdiff ] && [ "$r" -ge "$bsdiff_runs" ] && continue
      rm -f "$d/new.$t"
      src="$d/delta.$t"
      [ "$t" = cp ] && src="$d/new"
      measure "$d/apply.$t.rec" $(apply_cmd "$t" "$d/old" "$src" "$d/new.$t")
      cmp -s "$d/new" "$d/new.$t" || { echo "run.sh: $t did not rebuild NEW of $name" >&2; exit 1; }
    done
  done
  for t in "${tools[@]}"; do
    printf '%-9s %-8s %10s %10s %10s %10s %12d\n' "$name" "$t" \
      "$(div "$(median "$d/build.$t.rec" 1)" 1000000 %.3f)" \
      "$(div "$(median "$d/apply.$t.rec" 1)" 1000000 %.3f)" \
      "$(div "$(median "$d/build.$t.rec" 2)" 1024 %.1f)" \
      "$(div "$(median "$d/apply.$t.rec" 2)" 1024 %.1f)" \
      "$(stat -c %s "$d/delta.$t")"
  done
  printf '%-9s %-8s %10s %10s\n' "$name" cp - "$(div "$(median "$d/apply.cp.rec" 1)" 1000000 %.3f)"
  vb=$(median "$d/build.vlmcore.rec" 1)
  va=$(median "$d/apply.vlmcore.rec" 1)
  vm=$(median "$d/build.vlmcore.rec" 2)
  sizes=$(( ($(stat -c %s "$d/old") + $(stat -c %s "$d/new")) / 1024 ))
  line="$name: vlmcore time / peer time (build, apply):"
  for t in $peers; do
    line+=" $t $(div "$vb" "$(median "$d/build.$t.rec" 1)" %.2f), $(div "$va" "$(median "$d/apply.$t.rec" 1)" %.2f);"
  done
  line+=" apply / cp $(div "$va" "$(median "$d/apply.cp.rec" 1)" %.2f);"
  line+=" build peak memory $(div "$vm" "$sizes" %.2f) x (NEW + OLD)"
  echo "$line"
done
