#!/usr/bin/env bash
# Makes the README's picture of a real connected session: the tunnel test's
# client, signed up and connected through norvane-sandbox --vpn, beside a
# terminal pinging the address behind the server, on a virtual display.
#   scripts/tunnel-screenshot.sh [file]    (default: docs/screenshots/tunnel-connected.png; root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshots/tunnel-connected.png}")
cd "$root"
scripts/install-deps.sh
command -v xterm >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xterm; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tst_tunnelsession
NORVANE_TUNNEL_SCREENSHOT=$out QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1000x520x24" \
  build/tests/tunnel/tst_tunnelsession signUpEnrolsThisComputer turnOnMakesATunnel
echo "written: $out"
