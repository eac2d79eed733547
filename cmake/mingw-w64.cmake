# Cross-compiles for Windows with mingw-w64 against the libraries that
# scripts/windows-sdk.sh builds. NORVANE_WIN_ARCH picks x86_64 (default) or
# i686; NORVANE_WINSDK (or the environment variable of that name) is the SDK
# root, default /opt/norvane-winsdk.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

if(NOT NORVANE_WIN_ARCH)
  set(NORVANE_WIN_ARCH x86_64)
endif()
if(NOT NORVANE_WINSDK)
  if(DEFINED ENV{NORVANE_WINSDK})
    set(NORVANE_WINSDK "$ENV{NORVANE_WINSDK}")
  else()
    set(NORVANE_WINSDK /opt/norvane-winsdk)
  endif()
endif()
# try_compile projects see the same toolchain file; hand them the choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVANE_WIN_ARCH NORVANE_WINSDK)
set(CMAKE_SYSTEM_PROCESSOR ${NORVANE_WIN_ARCH})

set(_triplet ${NORVANE_WIN_ARCH}-w64-mingw32)
# The posix thread model: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER /usr/bin/${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_triplet}-windres)
set(CMAKE_AR /usr/bin/${_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_triplet}-ranlib CACHE FILEPATH "")

set(NORVANE_WINSDK_PREFIX ${NORVANE_WINSDK}/${NORVANE_WIN_ARCH})
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${NORVANE_WINSDK_PREFIX})
set(CMAKE_PREFIX_PATH ${NORVANE_WINSDK_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Linux packages' .pc files describe Linux libraries.
set(PKG_CONFIG_EXECUTABLE /bin/false CACHE FILEPATH "")
set(OPENSSL_ROOT_DIR ${NORVANE_WINSDK_PREFIX})

# ctest and the test scripts run each .exe under Wine (64-bit only here).
if(NORVANE_WIN_ARCH STREQUAL "x86_64" AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
