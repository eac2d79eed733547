#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test. With --sanitize the
# suite is built and run under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

dir=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  options=(-DNORVANE_SANITIZE=ON -DNORVANE_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
fi
scripts/build.sh "$dir" "${options[@]}"
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
