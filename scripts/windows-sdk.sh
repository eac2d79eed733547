#!/usr/bin/env bash
# Builds the Windows libraries the cross-build links, from Debian's own source
# packages: Qt's qtbase (Core, Gui, Widgets, Network, Test and the plugins the
# programs load), OpenSSL 3, QuaZip, and the header-only cpp-httplib for the
# tests. Everything goes into one prefix per architecture:
#
#   scripts/windows-sdk.sh [x86_64|i686]      (default x86_64)
#
# The prefix is $NORVANE_WINSDK/<arch> (default /opt/norvane-winsdk/<arch>);
# keep it outside the repository. A library whose stamp file is in the prefix
# is not built again, so a second run takes seconds.
#
# On a fresh Debian 12 machine the script installs the cross toolchain and
# Wine with apt-get and adds deb-src entries when the machine has none.
set -euo pipefail

arch=${1:-x86_64}
case "$arch" in
  x86_64) openssl_target=mingw64; openssl_options=() ;;
  # OpenSSL's 32-bit x86 assembler output declares a symbol ".hidden", which
  # the Windows (COFF) assembler refuses; the C code is used instead.
  i686)   openssl_target=mingw; openssl_options=(no-asm) ;;
  *) echo "usage: $0 [x86_64|i686]" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
root=${NORVANE_WINSDK:-/opt/norvane-winsdk}
prefix=$root/$arch
work=$root/work/$arch
sources=$root/sources
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${NORVANE_JOBS:-$(nproc)}

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_get() { "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"; }

log() { printf '[windows-sdk %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
stamp() { echo "$prefix/.stamps/$1"; }
done_already() { [ -f "$(stamp "$1")" ]; }
mark_done() { mkdir -p "$prefix/.stamps"; date -u +%FT%TZ > "$(stamp "$1")"; }

install_tools() {
  local packages=(mingw-w64 wine wine64 xvfb xauth libz-mingw-w64-dev dpkg-dev
                  build-essential perl python3 cmake ninja-build ca-certificates)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# apt-get source needs source indexes. Debian 12 ships binary entries only;
# add the same archives as deb-src beside them.
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    return
  fi
  local list=/etc/apt/sources.list.d/norvane-deb-src.sources
  log "adding deb-src entries in $list"
  local tmp
  tmp=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$tmp"
  else
    # one-line format: each "deb" line becomes a "deb-src" stanza
    grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | grep -v 'deb \[' |
      awk '{printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $2, $3;
            for (i = 4; i <= NF; i++) printf " %s", $i; printf "\n\n"}' > "$tmp"
  fi
  [ -s "$tmp" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }
  "${as_root[@]}" install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  apt_get update -qq
}

# Fetches and unpacks a source package into $sources/<name>. The newest .dsc
# in the indexes is not always on the mirror, so every version the indexes
# list is tried, the one of the installed binary package first.
fetch_source() {
  local srcpkg=$1 binpkg=$2 dir=$sources/$1
  if [ -f "$dir/.unpacked" ]; then echo "$dir"; return; fi
  rm -rf "$dir"; mkdir -p "$dir"
  local versions v ok=
  versions=$( { apt-cache policy "$binpkg" | awk '/Candidate:/ {print $2}';
                apt-cache showsrc "$srcpkg" | awk '/^Version:/ {print $2}' | sort -rV; } |
              awk '!seen[$0]++')
  for v in $versions; do
    if (cd "$dir" && apt-get source -qq "$srcpkg=$v" >&2 2>"$dir/fetch.log"); then ok=1; break; fi
    find "$dir" -mindepth 1 -maxdepth 1 ! -name fetch.log -exec rm -rf {} +
  done
  [ -n "$ok" ] || { cat "$dir/fetch.log" >&2; echo "cannot fetch the source of $srcpkg" >&2; exit 1; }
  local tree
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$tree" ] || { echo "no source tree for $srcpkg" >&2; exit 1; }
  ln -sfn "$tree" "$dir/tree"
  touch "$dir/.unpacked"
  echo "$dir"
}

# The posix thread-model compilers under the plain triplet names, first on
# PATH, so that every build system here finds them without changing the
# machine's alternatives.
setup_compilers() {
  local bin=$root/bin-$arch
  mkdir -p "$bin"
  local tool
  for tool in gcc g++ c++; do
    local target=/usr/bin/$triplet-$tool-posix
    [ "$tool" = c++ ] && target=/usr/bin/$triplet-g++-posix
    ln -sfn "$target" "$bin/$triplet-$tool"
  done
  export PATH=$bin:$PATH
}

build_openssl() {
  done_already openssl && return
  local src
  src=$(fetch_source openssl libssl-dev)/tree
  log "OpenSSL: configure and build"
  if [ ! -f "$work/openssl/.configured" ]; then
    rm -rf "$work/openssl"; mkdir -p "$work"
    cp -a "$src/." "$work/openssl"
    (cd "$work/openssl" && ./Configure "$openssl_target" "${openssl_options[@]}" --cross-compile-prefix="$triplet-" no-tests \
       --prefix="$prefix" --libdir=lib >/dev/null)
    touch "$work/openssl/.configured"
  fi
  # Only the DLLs, their import libraries, the legacy module and the
  # headers: OpenSSL's own install targets would compile every source a
  # second time for static libraries, and build its programs.
  (
    cd "$work/openssl"
    local dlls
    dlls=$(grep -oE '^lib(crypto|ssl)-3[^:]*\.dll' Makefile | sort -u)
    # The generated headers first: the DLL targets do not depend on them.
    { make -j"$jobs" build_generated && make -j"$jobs" $dlls providers/legacy.dll; } >build.log 2>&1 ||
      { tail -n 40 build.log >&2; exit 1; }
    mkdir -p "$prefix/bin" "$prefix/lib/ossl-modules" "$prefix/include/openssl"
    cp $dlls "$prefix/bin/"
    cp libcrypto.dll.a libssl.dll.a "$prefix/lib/"
    cp providers/legacy.dll "$prefix/lib/ossl-modules/"
    cp include/openssl/*.h "$prefix/include/openssl/"
  )
  mark_done openssl
  log "OpenSSL: done"
}

qt_modules=(corelib gui widgets network testlib platformheaders platformsupport winmain)
build_qt() {
  done_already qt && return
  local src
  src=$(fetch_source qtbase-opensource-src qtbase5-dev)/tree
  if ! grep -q '"-lsecur32"' "$src/src/network/ssl/ssl.pri"; then
    # mingw's import libraries are lower case; the capitalised names in the
    # Secure Channel backend only link on case-insensitive file systems.
    sed -i 's/"-lSecur32" "-lCrypt32"/"-lsecur32" "-lcrypt32"/' "$src/src/network/ssl/ssl.pri"
  fi
  local build=$work/qtbase
  # Widgets that the programs do not use are left out: this is the longest
  # step, on machines that are shared with other work.
  if [ ! -f "$build/.configured" ]; then
    log "Qt: configure"
    rm -rf "$build"; mkdir -p "$build"
    (
      cd "$build"
      "$src/configure" -xplatform win32-g++ -device-option CROSS_COMPILE="$triplet-" \
        -prefix "$prefix" -release -shared -strip -opensource -confirm-license \
        -nomake examples -nomake tests -no-opengl \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz \
        -no-dbus -schannel \
        -no-feature-tabletevent -no-feature-sql -no-feature-xml \
        -no-feature-concurrent -no-feature-direct2d \
        -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget \
        -no-feature-datetimeedit -no-feature-dockwidget -no-feature-wizard \
        -no-feature-splashscreen -no-feature-lcdnumber -no-feature-dial \
        -no-feature-keysequenceedit -no-feature-fontcombobox -no-feature-columnview \
        -no-feature-colordialog -no-feature-fontdialog -no-feature-pdf \
        -no-feature-textodfwriter >configure.log 2>&1 ||
        { tail -n 40 configure.log >&2; exit 1; }
    )
    touch "$build/.configured"
  fi
  # configure writes the top-level Makefile only; the one of src/, whose
  # module targets are built here, comes from qmake.
  if [ ! -f "$build/src/Makefile" ]; then
    mkdir -p "$build/src"
    (cd "$build/src" && "$build/bin/qmake" -o Makefile "$src/src/src.pro") >"$build/qmake.log" 2>&1 ||
      { tail -n 40 "$build/qmake.log" >&2; exit 1; }
  fi
  log "Qt: build (the longest step)"
  # The JPEG plugin links Qt's own libjpeg, which no module depends on.
  local targets=(sub-3rdparty-libjpeg) m
  for m in "${qt_modules[@]}"; do targets+=("sub-$m"); done
  local plugin_dirs=(platforms/windows platforms/offscreen platforms/minimal
                     imageformats styles/windowsvista)
  local p
  # The plugins' Makefiles come from qmake run in their own folders only:
  # the plugins' qmake_all target of src/ runs qmake in every folder of
  # src/, which makes the whole build out of date, so that the install
  # below would compile most of it a second time.
  (
    make -C "$build/src" -j"$jobs" "${targets[@]}" &&
      for p in "${plugin_dirs[@]}"; do
        mkdir -p "$build/src/plugins/$p" &&
          (cd "$build/src/plugins/$p" && "$build/bin/qmake" -o Makefile "$src/src/plugins/$p/${p##*/}.pro") &&
          make -C "$build/src/plugins/$p" -j"$jobs" || exit 1
      done
  ) >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log" >&2; exit 1; }
  log "Qt: install"
  (
    for m in "${qt_modules[@]}" moc rcc uic; do
      make -C "$build/src" "sub-$m-install_subtargets" || exit 1
    done
    for p in "${plugin_dirs[@]}"; do make -C "$build/src/plugins/$p" install || exit 1; done
    # qmake has no install target of its own at the top level.
    make -C "$build" install_mkspecs &&
      install -m 0755 "$build/bin/qmake" "$prefix/bin/qmake"
  ) >"$build/install.log" 2>&1 || { tail -n 40 "$build/install.log" >&2; exit 1; }
  mark_done qt
  log "Qt: done"
}

build_quazip() {
  done_already quazip && return
  local src
  src=$(fetch_source libquazip1-qt5 libquazip1-qt5-dev)/tree
  log "QuaZip: build"
  local build=$work/quazip
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DNORVANE_WIN_ARCH="$arch" \
    -DNORVANE_WINSDK="$root" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQUAZIP_QT_MAJOR_VERSION=5 -DBUILD_SHARED_LIBS=ON \
    -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_BZIP2=OFF -DQUAZIP_ENABLE_TESTS=OFF >"$work/quazip.log" 2>&1 ||
    { tail -n 40 "$work/quazip.log" >&2; exit 1; }
  cmake --build "$build" -j"$jobs" >>"$work/quazip.log" 2>&1 &&
    cmake --install "$build" >>"$work/quazip.log" 2>&1 ||
    { tail -n 40 "$work/quazip.log" >&2; exit 1; }
  mark_done quazip
  log "QuaZip: done"
}

install_httplib() {
  done_already httplib && return
  local src
  src=$(fetch_source cpp-httplib libcpp-httplib-dev)/tree
  install -D -m 0644 "$src/httplib.h" "$prefix/include/httplib.h"
  mark_done httplib
  log "cpp-httplib: installed"
}

install_tools
# prebuilt copy begin
# A copy of a prefix built by this very recipe (this script without this
# block, then the toolchain file) saves the longest part of a first run. It
# is taken only for the default prefix, where it was built, and only when its
# stamp is the hash of the recipe as it stands; anything else builds from the
# sources below.
prebuilt_dir=${NORVANE_WINSDK_COPY:-$(realpath -m "$repo/../shared/winsdk")}
prebuilt_files=(bin/qmake bin/moc bin/rcc bin/uic
                bin/Qt5Core.dll bin/Qt5Gui.dll bin/Qt5Widgets.dll bin/Qt5Network.dll bin/Qt5Test.dll
                bin/libquazip1-qt5.dll lib/libquazip1-qt5.dll.a
                lib/libcrypto.dll.a lib/libssl.dll.a lib/ossl-modules/legacy.dll
                lib/libQt5Core.a lib/libQt5Gui.a lib/libQt5Widgets.a lib/libQt5Network.a lib/libQt5Test.a
                lib/libqtmain.a lib/cmake/Qt5/Qt5Config.cmake lib/cmake/QuaZip-Qt5-1.4/QuaZip-Qt5Config.cmake
                plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll plugins/platforms/qminimal.dll
                plugins/styles/qwindowsvistastyle.dll plugins/imageformats/qico.dll
                include/httplib.h include/openssl/ssl.h include/QtCore/QtCore include/QtWidgets/QtWidgets
                mkspecs/win32-g++/qmake.conf
                .stamps/openssl .stamps/qt .stamps/quazip .stamps/httplib)
case "$arch" in
  x86_64) prebuilt_files+=(bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll) ;;
  i686)   prebuilt_files+=(bin/libcrypto-3.dll bin/libssl-3.dll) ;;
esac
# Prints why the copy cannot be taken; prints nothing when it can.
prebuilt_refusal() {
  local archive=$prebuilt_dir/$arch.tar.zst stampfile=$prebuilt_dir/$arch.stamp recipe
  [ -f "$archive" ] && [ -f "$stampfile" ] || { echo "no prebuilt copy in $prebuilt_dir"; return; }
  [ "$root" = /opt/norvane-winsdk ] || { echo "the prefix $root is not the one the copy was built for"; return; }
  recipe=$(sed '/^# prebuilt copy begin$/,/^# prebuilt copy end$/d' "$repo/scripts/windows-sdk.sh" |
           cat - "$repo/cmake/mingw-w64.cmake" | sha256sum | cut -d' ' -f1)
  [ "$(cut -d' ' -f1 "$stampfile")" = "$recipe" ] ||
    echo "the copy's stamp differs from this recipe's hash $recipe (the script or the toolchain file changed)"
}
prebuilt_missing() {
  local dir=$1 file
  for file in "${prebuilt_files[@]}"; do [ -e "$dir/$file" ] || echo "$file"; done
}
if [ -n "$(prebuilt_missing "$prefix")" ]; then
  why=$(prebuilt_refusal)
  if [ -z "$why" ]; then
    command -v zstd >/dev/null ||
      apt_get install -y -qq --no-install-recommends zstd ||
      { apt_get update -qq && apt_get install -y -qq --no-install-recommends zstd; }
    unpacked=$root/.prebuilt-$arch
    rm -rf "$unpacked"; mkdir -p "$unpacked"
    if zstd -dc "$prebuilt_dir/$arch.tar.zst" | tar -C "$unpacked" -xf - && [ -d "$unpacked/$arch" ]; then
      missing=$(prebuilt_missing "$unpacked/$arch" | tr '\n' ' ')
      [ -z "$missing" ] || why="the copy lacks ${missing% }"
    else
      why="the copy could not be unpacked"
    fi
    if [ -z "$why" ]; then
      rm -rf "$prefix"
      mv "$unpacked/$arch" "$prefix"
      rm -rf "$unpacked"
      log "libraries: the prebuilt copy $prebuilt_dir/$arch.tar.zst, whose stamp matches this recipe"
      # Nothing is fetched from the sources any more.
      ensure_deb_src() { :; }
    else
      rm -rf "$unpacked"
      log "libraries: built from the sources, because $why"
    fi
  else
    log "libraries: built from the sources, because $why"
  fi
fi
# prebuilt copy end
ensure_deb_src
mkdir -p "$prefix" "$work" "$sources"
setup_compilers
log "prefix $prefix"
build_openssl
build_qt
build_quazip
install_httplib
log "all libraries are in $prefix"
