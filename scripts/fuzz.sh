#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) in
# build-fuzz/ and runs them.
#   scripts/fuzz.sh [target] [seconds]
# Without a target every one runs in turn, each for the given seconds
# (default 60). Each run starts from the corpus in fuzz/corpus/<target>;
# what it found that adds coverage is merged back there (-merge=1), so the
# committed corpus stays small. Crashes, hangs and sanitizer reports are
# written to build-fuzz/artifacts/<target>/ and end the run with an error.
# The targets: replies userfile deployment updatearchive codesign
# vicimessage formvalues.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz

all=(replies userfile deployment updatearchive codesign vicimessage formvalues)
target=${1:-all}
seconds=${2:-60}
if [ "$target" = all ]; then
  targets=("${all[@]}")
elif [[ " ${all[*]} " == *" $target "* ]]; then
  targets=("$target")
else
  echo "usage: $0 [$(IFS='|'; echo "${all[*]}")] [seconds]" >&2
  exit 2
fi

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVANE_FUZZ=ON -DNORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
# The targets that read files write one for every input: in memory, where
# the system has such a folder, so that the disk does not set the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
for name in "${targets[@]}"; do
  corpus=fuzz/corpus/$name
  found=$dir/found/$name
  artifacts=$dir/artifacts/$name
  mkdir -p "$corpus" "$found" "$artifacts"
  echo "== $name: $seconds s"
  # New inputs go to the scratch corpus; the committed one is read only.
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$corpus"
  "$dir/fuzz/fuzz_$name" -merge=1 "$corpus" "$found" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
done
