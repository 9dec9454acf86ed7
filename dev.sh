#!/usr/bin/env bash
# Set-up, build and run on a fresh Debian machine.
#   ./dev.sh demo    build the Linux side and run an update in the simulated PC's demo machine
#   ./dev.sh demo-chain  the whole chain StorFlash -> HubSetup -> HubFlash (more words: simpc run options)
#   ./dev.sh bench   build the Linux side and time HubFlash on cascades of 1, 2, 4 and 8 hubs
#   ./dev.sh test    build everything (Linux, Windows i686 and x86_64) and run every test
#   ./dev.sh build   build everything without testing
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-2}

LINUX_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev python3)
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine64 xvfb xauth x11-utils python3-pefile)

need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

configure_and_build() {  # name [cmake args...]
  local name=$1; shift
  cmake -S "$ROOT" -B "$ROOT/build/$name" -DOUTPUT_DIR="$ROOT/out/$name" "$@" >/dev/null
  cmake --build "$ROOT/build/$name" -j "$JOBS"
}

build_linux() {
  need_packages "${LINUX_PACKAGES[@]}"
  configure_and_build linux
}

build_windows() {
  need_packages "${WINDOWS_PACKAGES[@]}"
  configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
  configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
}

case "${1:-}" in
  demo)
    build_linux
    "$ROOT/out/linux/simpc" run -- HubFlash "${@:2}"
    ;;
  demo-chain)
    build_linux
    "$ROOT/out/linux/simpc" run --demo chain "${@:2}" -- StorFlash /S /E:130509034501
    ;;
  bench)
    build_linux
    "$ROOT/out/linux/simpc" bench "${@:2}"
    ;;
  build)
    build_linux
    build_windows
    ;;
  test)
    build_linux
    build_windows
    (cd "$ROOT/build/linux" && ctest --output-on-failure -j "$JOBS")
    "$ROOT/tests/wine/run.sh" "$ROOT/out"
    ;;
  *)
    echo "usage: $0 demo|demo-chain|bench|test|build" >&2
    exit 2
    ;;
esac
