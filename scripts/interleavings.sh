#!/usr/bin/env bash
# Runs the controller's interleaving test for many seeds:
#
#   scripts/interleavings.sh [count] [steps] [first seed] [build folder]
#
# (defaults: 200 seeds of 40 steps from seed 1, in build/). Each seed prints
# "seed N: ok" or "seed N: FAILED"; a failure prints its steps and the
# variables that run it again (NORVANE_SEEDS=N NORVANE_STEPS=n). The test
# under ctest runs a few seeds only.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
steps=${2:-40}
first=${3:-1}
build=${4:-build}
[ -d "$build" ] || scripts/build.sh "$build"
cmake --build "$build" --target tst_interleavings >/dev/null
export QT_QPA_PLATFORM=offscreen
NORVANE_SEEDS="$first:$count" NORVANE_STEPS="$steps" "$build/tests/app/tst_interleavings" 2>&1 |
  grep -v -e '^QWARN' -e 'XDG_RUNTIME_DIR' -e '^   Loc:'
