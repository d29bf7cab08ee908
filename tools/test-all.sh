#!/usr/bin/env bash
# Sets up what is missing on a Debian machine (as root) and runs the whole test suite: a plain
# build and its Debian package, an AddressSanitizer + UndefinedBehaviorSanitizer build, the
# concurrency tests under ThreadSanitizer, a bounded fuzzing run and a benchmark smoke run.
# Every build has its own folder in build-test/, apart from the build/ of README's Quick start.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
vlm_install_deps

jobs=$(nproc)
# The project's own builds treat every warning as an error.
configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DVLM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" ${VLM_TARGETS:+--target $VLM_TARGETS}
}

echo "== plain build"
configure_and_build build-test/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-test/plain --output-on-failure -j"$jobs"

echo "== Debian packages (cpack -G DEB, lintian, used from a dpkg -x root)"
tests/scripts/package.sh build-test/plain . build-test/package

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-test/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_SANITIZE=asan -DVLM_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-test/asan --output-on-failure -j"$jobs" -LE plain_only

echo "== ThreadSanitizer (concurrency tests)"
# Only the test programs that hold concurrency suites (and the tool the operations' tests run).
VLM_TARGETS="vlm vlm_test_os2 vlm_test_base vlm_test_delta vlm_test_files vlm_test_ops" \
  configure_and_build build-test/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLM_SANITIZE=tsan -DVLM_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-test/tsan --output-on-failure -j"$jobs" -R Concurrency -LE plain_only

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzzing (bounded)"
  CC=clang CXX=clang++ VLM_TARGETS="fuzz_applier fuzz_builder" configure_and_build build-test/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVLM_FUZZ=ON -DVLM_TESTS=OFF -DVLM_BENCH=OFF
  tools/fuzz.sh build-test/fuzz "${VLM_FUZZ_SECONDS:-60}"
fi

if [ -x bench/smoke.sh ]; then
  echo "== benchmark smoke run"
  bench/smoke.sh build-test/plain
fi
