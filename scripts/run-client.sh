#!/usr/bin/env bash
# Installs the dependencies, builds, starts the sandbox backend in the
# background and then the client against it; when the client ends, the
# sandbox is stopped. The sandbox keeps its accounts and keys in
# ${XDG_DATA_HOME:-~/.local/share}/Norvane/sandbox, so a second run signs in
# with the account made in the first. With NORVANE_DEPLOYMENT set, the client
# uses that deployment instead and no sandbox is started.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  cat >&2 <<'TEXT'
There is no display to show the client on (DISPLAY is not set).
Run it on a desktop session, or under a virtual X server:
    xvfb-run -a -s '-screen 0 1280x1024x24' scripts/run-client.sh
TEXT
  exit 1
fi

scripts/build.sh build
if [ -n "${NORVANE_DEPLOYMENT:-}" ]; then
  exec build/app/Norvane "$@"
fi

data=${XDG_DATA_HOME:-$HOME/.local/share}/Norvane/sandbox
(umask 077 && mkdir -p "$data")
# With a Windows build, the client's installer download gets the real setup
# program; otherwise the sandbox's stand-in.
installer=()
if [ -f build-windows-x86_64/NorvaneSetup.exe ]; then
  installer=(--installer build-windows-x86_64/NorvaneSetup.exe)
fi
coproc SANDBOX { exec build/sandbox/norvane-sandbox --data-dir "$data" "${installer[@]}" 2>>"$data/sandbox.log"; }
sandbox_pid=$SANDBOX_PID
stop_sandbox() {
  kill -TERM "$sandbox_pid" 2>/dev/null || true
  wait "$sandbox_pid" 2>/dev/null || true
}
trap stop_sandbox EXIT

if ! read -r -t 60 line <&"${SANDBOX[0]}" || [[ $line != "listening on "* ]]; then
  echo "The sandbox did not start; see $data/sandbox.log" >&2
  exit 1
fi
echo "Sandbox ${line} (data in $data, log in $data/sandbox.log)"

status=0
NORVANE_DEPLOYMENT="$data/deployment.ini" build/app/Norvane "$@" || status=$?
exit "$status"
