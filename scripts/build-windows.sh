#!/usr/bin/env bash
# Cross-builds the Windows programs and tests, lays the programs out in one
# folder as the installer ships them, and makes the installer:
#
#   scripts/build-windows.sh [x86_64|i686] [--deployment FILE] [--test]
#
# Builds the libraries first when they are missing (scripts/windows-sdk.sh),
# then Norvane.exe, Uninstall.exe and the test programs into
# build-windows-<arch>/, the shipped folder into build-windows-<arch>/Norvane/
# and the setup program build-windows-<arch>/NorvaneSetup.exe (NSIS), which
# installs FILE as the deployment file beside the programs (default:
# deployment.example.ini). With --test the tests run under Wine (64-bit only:
# Wine here has no 32-bit half).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [x86_64|i686] [--deployment FILE] [--test]" >&2; exit 2; }
arch=x86_64
run_tests=
deployment=deployment.example.ini
while [ $# -gt 0 ]; do
  case "$1" in
    x86_64|i686) arch=$1 ;;
    --test) run_tests=1 ;;
    --deployment) [ $# -ge 2 ] || usage; deployment=$2; shift ;;
    *) usage ;;
  esac
  shift
done
if [ ! -f "$deployment" ]; then
  echo "no deployment file $deployment" >&2
  exit 2
fi
deployment=$(realpath "$deployment")
triplet=$arch-w64-mingw32
root=${NORVANE_WINSDK:-/opt/norvane-winsdk}
prefix=$root/$arch
build=${NORVANE_WINBUILD:-build-windows-$arch}
log() { printf '[build-windows %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
step_start=$(date +%s)
# Each step's wall time, for the CI budget.
step_done() {
  local now
  now=$(date +%s)
  log "$1 took $(( now - step_start )) s"
  step_start=$now
}

scripts/windows-sdk.sh "$arch"
step_done "libraries"

log "configure and build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DNORVANE_WIN_ARCH="$arch" -DNORVANE_WINSDK="$root" \
  -DNORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${NORVANE_JOBS:-$(nproc)}"

# The mingw runtime the programs and Qt were linked against.
runtime_dirs=("$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")" "/usr/$triplet/lib")
runtime_dlls=(libstdc++-6.dll libwinpthread-1.dll zlib1.dll)
case "$arch" in
  x86_64) runtime_dlls+=(libgcc_s_seh-1.dll); crypto=libcrypto-3-x64.dll ;;
  i686)   runtime_dlls+=(libgcc_s_dw2-1.dll); crypto=libcrypto-3.dll ;;
esac
find_runtime() {
  local dir
  for dir in "${runtime_dirs[@]}"; do
    [ -f "$dir/$1" ] && { echo "$dir/$1"; return; }
  done
  echo "missing $1" >&2; exit 1
}

log "shipped folder $build/Norvane"
ship=$build/Norvane
rm -rf "$ship"
mkdir -p "$ship"/{platforms,styles,imageformats,ossl-modules}
cp "$build/app/Norvane.exe" "$build/uninstaller/Uninstall.exe" "$ship/"
for dll in Qt5Core Qt5Gui Qt5Widgets Qt5Network; do cp "$prefix/bin/$dll.dll" "$ship/"; done
cp "$prefix/plugins/platforms/qwindows.dll" "$ship/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$ship/styles/"
cp "$prefix"/plugins/imageformats/*.dll "$ship/imageformats/"
cp "$prefix/bin/$crypto" "$ship/"
cp "$prefix/lib/ossl-modules/legacy.dll" "$ship/ossl-modules/"
cp "$prefix"/bin/libquazip*.dll "$ship/"
for dll in "${runtime_dlls[@]}"; do cp "$(find_runtime "$dll")" "$ship/"; done
cp resources/windows/norvane.ico deployment.example.ini "$ship/"
"$triplet-strip" "$ship"/*.exe

# Every DLL a shipped program or plugin imports is in the folder or is part
# of Windows.
missing=$(
  for binary in "$ship"/*.exe "$ship"/*.dll "$ship"/*/*.dll; do
    "$triplet-objdump" -p "$binary" | awk '/DLL Name:/ {print $3}'
  done | sort -u | while read -r dll; do
    [ -n "$(find "$ship" -iname "$dll" -print -quit)" ] && continue
    [ -n "$(find "/usr/$triplet/lib" -maxdepth 1 -iname "lib${dll%.*}.a" -print -quit)" ] && continue
    case "${dll,,}" in api-ms-win-*|ext-ms-win-*) continue ;; esac
    echo "$dll"
  done
)
if [ -n "$missing" ]; then
  echo "DLLs the shipped programs need but the folder lacks: $missing" >&2
  exit 1
fi
log "programs and their DLLs are in $ship"
step_done "programs, tests and shipped folder"

# The setup program. It ends a running client before it replaces the files,
# and knows it by the single-instance segment the client holds: the name
# under which Qt asks the system for the segment of the client's key is
# "qipc_sharedmemory_", the key's letters and the SHA-1 of the key in hex.
if ! command -v makensis >/dev/null; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  apt_nsis() { DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"; }
  # Package lists may be missing or old on a fresh machine.
  apt_nsis install -y -qq --no-install-recommends nsis >/dev/null ||
    { apt_nsis update -qq && apt_nsis install -y -qq --no-install-recommends nsis >/dev/null; }
fi
client_key=$(sed -n 's/.*sharedMemoryKey = "\([^"]*\)";.*/\1/p' app/app.h)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$client_key" ] || [ -z "$version" ]; then
  echo "the client's segment key or the version cannot be found" >&2
  exit 1
fi
segment=qipc_sharedmemory_$(printf %s "$client_key" | tr -cd A-Za-z)$(printf %s "$client_key" | sha1sum | cut -c1-40)
setup=$(realpath "$build")/NorvaneSetup.exe
log "setup program $setup (deployment file $deployment)"
makensis -V2 -WX -DARCH="$arch" -DSHIPPED="$(realpath "$ship")" -DDEPLOYMENT="$deployment" -DVERSION="$version" \
  -DCLIENT_SEGMENT="$segment" -DOUTFILE="$setup" packaging/windows/setup.nsi
step_done "setup program"

[ -n "$run_tests" ] || exit 0
if [ "$arch" != x86_64 ]; then
  echo "the tests run only for x86_64 (Wine here is 64-bit only)" >&2
  exit 2
fi
scripts/windows-tests.sh "$build"
step_done "tests under Wine"
