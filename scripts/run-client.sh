#!/usr/bin/env bash
# Installs the dependencies, builds and starts the client. Without a
# deployment of your own it uses deployment.example.ini.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
export NORVANE_DEPLOYMENT=${NORVANE_DEPLOYMENT:-$PWD/deployment.example.ini}
exec build/app/Norvane "$@"
