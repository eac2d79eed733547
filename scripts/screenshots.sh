#!/usr/bin/env bash
# Renders every screen of the client and the uninstaller in its main states into PNG files,
# headless under Xvfb.
#   scripts/screenshots.sh [output folder]     (default: screenshots/)
# NORVANE_BUILD_DIR names another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then out=$(realpath -m "$1"); else out=$root/screenshots; fi
cd "$root"
scripts/install-deps.sh
build=${NORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target norvane-screenshots
mkdir -p "$out"
# A virtual X server: the windows are drawn by the same X11 platform plugin
# and fonts as in the running client, without a desktop.
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tools/screenshots/norvane-screenshots" "$out"
