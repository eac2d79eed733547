#!/usr/bin/env bash
# Installs the dependencies, builds, starts the sandbox backend in the
# background and then the client against it; when the client ends, the
# sandbox is stopped. The sandbox keeps its accounts and keys in
# ${XDG_DATA_HOME:-~/.local/share}/Norvane/sandbox, so a second run signs in
# with the account made in the first. With NORVANE_DEPLOYMENT set, the client
# uses that deployment instead and no sandbox is started.
#
#   --tunnel  (root; through sudo when started as another user) the sandbox
#             also runs its IKEv2 server, and the client dials it through
#             strongSwan's charon: the system's when one answers on
#             /var/run/charon.vici, else a private one started here. Its
#             files are in ${XDG_DATA_HOME:-~/.local/share}/Norvane/tunnel.
set -euo pipefail
cd "$(dirname "$0")/.."

tunnel=0
if [ "${1:-}" = --tunnel ]; then
  tunnel=1
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "--tunnel makes network namespaces and runs charon: starting again through sudo" >&2
    # Without XAUTHORITY (a session started with startx) root would look
    # for the display's cookie in its own home.
    export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
    exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,QT_QPA_PLATFORM "$0" --tunnel "$@"
  fi
fi

scripts/install-deps.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  cat >&2 <<'TEXT'
There is no display to show the client on (DISPLAY is not set).
Run it on a desktop session, or under a virtual X server:
    xvfb-run -a -s '-screen 0 1280x1024x24' scripts/run-client.sh
TEXT
  exit 1
fi

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  # Started through sudo: the build folder stays the user's, so that a later
  # build without sudo can still write to it.
  sudo -u "$SUDO_USER" scripts/build.sh build
else
  scripts/build.sh build
fi
if [ -n "${NORVANE_DEPLOYMENT:-}" ]; then
  exec build/app/Norvane "$@"
fi

base=${XDG_DATA_HOME:-$HOME/.local/share}/Norvane
sandbox_options=()
if [ "$tunnel" = 1 ]; then
  # A world of its own: the sandbox's accounts there name the VPN server's
  # addresses, and the client's saved account of the plain run stays as it is.
  base=$base/tunnel
  sandbox_options=(--vpn)
fi
data=$base/sandbox
(umask 077 && mkdir -p "$data")
# With a Windows build, the client's installer download gets the real setup
# program; otherwise the sandbox's stand-in.
if [ -f build-windows-x86_64/NorvaneSetup.exe ]; then
  sandbox_options+=(--installer build-windows-x86_64/NorvaneSetup.exe)
fi

pids=()
stop_all() {
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap stop_all EXIT

coproc SANDBOX { exec build/sandbox/norvane-sandbox --data-dir "$data" "${sandbox_options[@]}" 2>>"$data/sandbox.log"; }
pids+=("$SANDBOX_PID")
if ! read -r -t 60 line <&"${SANDBOX[0]}" || [[ $line != "listening on "* ]]; then
  echo "The sandbox did not start; see $data/sandbox.log:" >&2
  tail -n 3 "$data/sandbox.log" >&2
  exit 1
fi
echo "Sandbox ${line} (data in $data, log in $data/sandbox.log)"

if [ "$tunnel" = 1 ]; then
  charon_dir=$base/charon
  if swanctl --stats >/dev/null 2>&1; then
    # The system's charon: the sandbox's CA becomes one it trusts, until it
    # restarts.
    trust=$(mktemp -d)
    mkdir -p "$trust/x509ca"
    cp "$data/ca.pem" "$trust/x509ca/norvane-sandbox-ca.pem"
    SWANCTL_DIR=$trust swanctl --load-creds --noprompt >/dev/null
    rm -rf "$trust"
    echo "Client's charon: the system's (/var/run/charon.vici)"
    unset NORVANE_VICI_SOCKET
  else
    # A private charon in this network namespace, with its own /run so that
    # it meets no other charon of the machine. A kernel without ESP has it
    # do ESP in user space.
    mkdir -p "$charon_dir"
    for sub in x509 x509ca x509ocsp x509aa x509ac x509crl pubkey rsa ecdsa bliss pkcs8 pkcs12 private; do
      mkdir -p "$charon_dir/swanctl/$sub"
    done
    cp "$data/ca.pem" "$charon_dir/swanctl/x509ca/norvane-sandbox-ca.pem"
    # The client loads its connections itself; swanctl only wants the file.
    : >"$charon_dir/swanctl/swanctl.conf"
    probe=norvane-espprobe-$$
    esp=kernel-libipsec
    if ip netns add "$probe" 2>/dev/null; then
      if ip -n "$probe" xfrm state add src 10.0.0.1 dst 10.0.0.2 proto esp spi 0x100 mode tunnel \
           aead 'rfc4106(gcm(aes))' 0x0102030405060708090a0b0c0d0e0f1011121314 128 2>/dev/null; then
        esp=
      fi
      ip netns del "$probe"
    fi
    cat >"$charon_dir/strongswan.conf" <<CONF
charon {
  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs7 pkcs8 pkcs12 pem openssl gmp curve25519 hmac kdf gcm aes sha1 sha2 $esp kernel-netlink socket-default vici attr
  install_routes = yes
  retransmit_timeout = 1.0
  retransmit_tries = 2
  retransmit_base = 1.4
  plugins {
    vici {
      socket = unix://$charon_dir/charon.vici
    }
  }
  filelog {
    main {
      path = $charon_dir/charon.log
      flush_line = yes
      default = 1
    }
  }
  syslog {
    daemon {
      default = -1
    }
  }
}
CONF
    rm -f "$charon_dir/charon.vici"
    STRONGSWAN_CONF=$charon_dir/strongswan.conf \
      unshare --mount --propagation private setpriv --pdeathsig KILL \
      sh -c 'mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon' >>"$charon_dir/charon.out" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do [ -S "$charon_dir/charon.vici" ] && break; sleep 0.1; done
    STRONGSWAN_CONF=$charon_dir/strongswan.conf SWANCTL_DIR=$charon_dir/swanctl \
      swanctl --load-creds --noprompt --uri "unix://$charon_dir/charon.vici" >/dev/null
    export NORVANE_VICI_SOCKET=$charon_dir/charon.vici
    echo "Client's charon: a private one (socket $NORVANE_VICI_SOCKET, log $charon_dir/charon.log)"
  fi
  export XDG_DATA_HOME=$base/client
  echo "VPN servers 10.77.0.2 (US) and 10.77.0.3 (UK); once connected, 10.77.200.1 answers through the tunnel."
fi

status=0
NORVANE_DEPLOYMENT="$data/deployment.ini" build/app/Norvane "$@" || status=$?
exit "$status"
