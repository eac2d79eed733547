#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test.
#   --sanitize  the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   --tsan      the suites of threaded code under ThreadSanitizer (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

dir=build
options=()
targets=()
labels=()
case "${1:-}" in
  --sanitize)
    dir=build-asan
    options=(-DNORVANE_SANITIZE=ON -DNORVANE_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
    ;;
  --tsan)
    dir=build-tsan
    options=(-DNORVANE_TSAN=ON -DNORVANE_BUILD_BENCH=OFF)
    # The suites whose code runs on threads of its own: the VPN driver, the
    # dialers and the echo tests. The controller's suites stay out: the
    # network manager's own thread inside the distribution's Qt, which the
    # tool cannot see into, makes reports with no frame of ours in them.
    tsan_tests=(tst_vpncontrol tst_networkprofiles tst_hostdialer tst_viciclient tst_strongswanras
                tst_pingthread)
    targets=(--target "${tsan_tests[@]}")
    labels=(-R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$")
    export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/vpn/tsan.supp halt_on_error=1}
    ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
cd "$dir"
if [ "$dir" = build-asan ]; then
  # At its exit the end-to-end session now and then gets a leak report of
  # Qt's network objects with no leaked object of ours above them: it runs
  # without the leak check at exit, and with every other check.
  # The session over a real tunnel runs in the plain pass only.
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300 -LE 'e2e|tunnel'
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --output-on-failure --timeout 300 -L e2e
elif [ ${#labels[@]} -gt 0 ]; then
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "${labels[@]}"
else
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300 -LE tunnel
  # One user's session over a real IKEv2 tunnel, alone (its figures are
  # times), printing them. It needs root for its network namespaces and
  # skips, saying why, without.
  tunnel_start=$(date +%s)
  if [ "$(id -u)" -ne 0 ]; then
    echo "Session over a real tunnel (ctest -L tunnel): skipped, it needs root (network namespaces)"
  fi
  ctest --output-on-failure --timeout 900 -L tunnel -V
  echo "Session over a real tunnel: $(( $(date +%s) - tunnel_start )) s"
fi
