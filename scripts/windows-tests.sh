#!/usr/bin/env bash
# Runs the tests of a 64-bit Windows build under Wine:
#
#   scripts/windows-tests.sh [build folder] [ctest arguments...]
#
# The build folder defaults to build-windows-x86_64; the Wine prefix is
# "wineprefix" inside it, made on first use, so the tests never touch a
# user's own Wine setup. The DLLs are found through WINEPATH, so nothing is
# copied next to the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-windows-x86_64}")
shift || true
root=${NORVANE_WINSDK:-/opt/norvane-winsdk}
prefix=$root/x86_64
wine64=/usr/lib/wine/wine64

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers when the prefix is made. Wine's remote-access
# library is a stub: the build's test library stands in for the system's
# (see below). Wine's menu builder would mirror the shortcuts that the setup
# program makes as desktop entries in the Linux user's home: it is off.
export WINEDLLOVERRIDES="mscoree=;mshtml=;rasapi32=n;winemenubuilder.exe=d"
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(windows_path "$prefix/bin");$(windows_path "$gcc_runtime");$(windows_path /usr/x86_64-w64-mingw32/lib)"
# Wine hands QT_ variables to Windows programs only with this prefix.
export WINEQT_PLUGIN_PATH="$(windows_path "$prefix/plugins")"
export WINEOPENSSL_MODULES="$(windows_path "$prefix/lib/ossl-modules")"

# Wine makes top-level windows only with a display (without one, only
# message-only windows), and the end of a session reaches a program through
# its top-level windows: the run gets a virtual display of its own unless
# one is given.
stop_display() { :; }
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  display_file=$(mktemp)
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  stop_display() { kill "$xvfb_pid" 2>/dev/null || true; }
  trap stop_display EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ -s "$display_file" ]; then
    export DISPLAY=":$(head -n1 "$display_file")"
  else
    echo "Xvfb did not start: the tests that need top-level windows will fail" >&2
  fi
  rm -f "$display_file"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  "$wine64" wineboot -i >/dev/null 2>&1 || true
  # wineboot returns before the prefix's server has finished and gone;
  # a second server for the prefix cannot start until then.
  wineserver -w
fi
# Wine links the user's desktop, document and template folders to the
# Linux user's home; the setup's round trip puts a shortcut on that desktop
# and looks through the whole drive. In this prefix they are folders of its
# own.
find "$WINEPREFIX/drive_c/users" -type l | while read -r link; do
  rm "$link" && mkdir "$link"
done
# The test remote-access library (test-dlls/rasapi32.dll, never shipped)
# goes where the loader looks for the system's, in this run's own prefix;
# the override above makes Wine load it instead of its built-in stub.
cp "$build/test-dlls/rasapi32.dll" "$WINEPREFIX/drive_c/windows/system32/rasapi32.dll"
# A wineserver first started inside ctest keeps ctest's output pipes open
# and ctest waits for ever: start it here, persistent until the end.
wineserver -p 2>/dev/null || true  # already running: kept
"$wine64" cmd /c exit >/dev/null 2>&1 || true
stop_wine() { wineserver -k 2>/dev/null || true; stop_display; }
trap stop_wine EXIT

ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
