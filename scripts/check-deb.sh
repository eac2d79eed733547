#!/usr/bin/env bash
# Builds the Debian package from the build folder that scripts/run-tests.sh
# made, installs it on this machine with apt-get, starts the installed client
# against the installed sandbox on a virtual display and takes a screenshot
# of its window, then purges the package and checks that none of its files
# is left:
#
#   scripts/check-deb.sh [build folder]
#
# It installs system-wide, so it runs as root (or through sudo), and it
# refuses to start while a norvane package is installed already. The
# package is purged again whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
start=$(date +%s)
log() { printf '[check-deb %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
fail() { echo "check-deb: $*" >&2; exit 1; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
apt_get() { DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"; }
# Installed, or removed with its configuration file still there.
installed() { dpkg-query -W -f='${Status}' norvane 2>/dev/null | grep -Eq 'ok (installed|config-files)'; }

scripts/install-deps.sh
command -v curl >/dev/null || apt_get install -y -qq --no-install-recommends curl >/dev/null
if installed; then
  fail "a norvane package is installed already; remove it first (apt-get purge norvane)"
fi

# The package's rules come with the configuration; what is built already is
# not built again.
log "package from $build"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target Norvane Uninstall norvane-sandbox
rm -f "$build"/norvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/norvane_*_amd64.deb)
log "made $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Suggests

work=$(mktemp -d)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if installed; then apt_get purge -y -qq norvane >/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

log "install"
apt_get install -y -qq --no-install-recommends "./$deb" >/dev/null
dpkg-query -L norvane | sort > "$work/files"
for path in /usr/bin/norvane /usr/bin/norvane-uninstall /usr/bin/norvane-sandbox \
            /usr/lib/norvane/Norvane /usr/lib/norvane/Uninstall /etc/norvane/deployment.ini \
            /usr/share/applications/norvane.desktop /usr/share/icons/hicolor/scalable/apps/norvane.svg; do
  grep -qx "$path" "$work/files" || fail "the package lacks $path"
done

# The installed client against the installed sandbox, in a home of its own:
# an account made in the sandbox and saved as the client saves a signed-in
# user, so that the client signs in at its start. (The account has no device
# yet, so the client then shows its welcome window.)
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME NORVANE_SYSTEM_ROOT NORVANE_DEPLOYMENT QT_QPA_PLATFORM
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
coproc SANDBOX { exec norvane-sandbox --data-dir "$work/sandbox" --stop-at-end-of-input 2>"$work/sandbox.log"; }
pids+=("$SANDBOX_PID")
read -r -t 60 line <&"${SANDBOX[0]}" || fail "the sandbox did not start: $(cat "$work/sandbox.log")"
log "sandbox: $line"
base=${line#listening on }
deployment=$work/sandbox/deployment.ini
# The sandbox's values are letters and digits. Its secrets go to curl on
# standard input, not on a command line; the key and IV of the user file go
# to openssl as arguments (it takes a raw key no other way), for the moment
# the encryption of this throwaway account takes.
setting() { sed -n "s/^$1=//p" "$deployment"; }
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
user=check-deb@example.org password=Check-deb-1
printf 'url = "%sadduser.json?check=%s&creationDate=%s&user=%s&password=%s&name=Deb&email=%s&phoneNumber=1&company=nv"\n' \
  "$base" "$(setting SignUpCheckCode)" "$(date +%s)" "${user/@/%40}" "$password" "${user/@/%40}" |
  curl -sS --fail --cacert "$work/sandbox/ca.pem" -K - >"$work/signup.json"
grep -q '"error":false' "$work/signup.json" || fail "the sandbox made no account: $(cat "$work/signup.json")"
data=$HOME/.local/share/Norvane/Norvane
mkdir -p "$data"
(umask 077 && printf '%s;%s' "$user" "$password" |
   openssl enc -aes-256-cbc -K "$(hex "$(setting userFileKey)")" -iv "$(hex "$(setting userFileIv)")" >"$data/data")

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")

NORVANE_DEPLOYMENT=$deployment norvane >"$work/client.log" 2>&1 &
client=$!
pids+=("$client")
colours=0
for _ in $(seq 60); do
  kill -0 "$client" 2>/dev/null || fail "the client ended: $(cat "$work/client.log")"
  if grep -q '^GET /getuser.json 200' "$work/sandbox.log" &&
     import -display "$DISPLAY" -window root "$work/screen.png" 2>/dev/null; then
    colours=$(convert "$work/screen.png" -format %k info:)
    [ "$colours" -gt 64 ] && break
  fi
  sleep 1
done
[ "$(readlink "/proc/$client/exe")" = /usr/lib/norvane/Norvane ] || fail "the client is not the installed program"
grep -q '^GET /getuser.json 200' "$work/sandbox.log" || fail "the client did not sign in: $(cat "$work/sandbox.log")"
[ "$colours" -gt 64 ] || fail "no window on the screen (colours: $colours): $(cat "$data/log.txt")"
cp "$work/screen.png" "$build/deb-client.png"
log "the installed client signed in at the sandbox and shows its window ($colours colours, $build/deb-client.png)"
kill "$client"
wait "$client" 2>/dev/null || true

log "purge"
apt_get purge -y -qq norvane >/dev/null
left=()
while read -r path; do
  # Folders such as /usr/bin stay with the packages that share them.
  [ -d "$path" ] && [ ! -L "$path" ] && continue
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done < "$work/files"
for folder in /usr/lib/norvane /etc/norvane /usr/share/doc/norvane; do
  [ ! -e "$folder" ] || left+=("$folder")
done
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
log "purged; nothing of the package is left"
log "took $(( $(date +%s) - start )) s"
