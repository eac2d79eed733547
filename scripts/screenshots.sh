#!/usr/bin/env bash
# Renders every screen of the client in its main states into PNG files,
# headless under Xvfb.
#   scripts/screenshots.sh [output folder]     (default: screenshots/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then out=$(realpath -m "$1"); else out=$root/screenshots; fi
cd "$root"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target norvane-screenshots
mkdir -p "$out"
# Xvfb may lack the pictures of a real desktop, but fonts and rendering are
# those of the X11 platform the client uses on Linux.
xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/screenshots/norvane-screenshots "$out"
