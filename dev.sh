#!/usr/bin/env bash
# Set-up, build and run on a fresh Debian machine.
#   ./dev.sh demo    build the Linux side and run an update in the simulated PC's demo machine
#   ./dev.sh demo-chain  the whole chain StorFlash -> HubSetup -> HubFlash (more words: simpc run options)
#   ./dev.sh campaign [OPTIONS] [-- PROGRAM ARGS]   every fault point of a run in the simulated PC, each
#                    judged (default: the demo machine, HubFlash /S; OPTIONS: simpc campaign --help)
#   ./dev.sh bench   build the Linux side and time HubFlash on cascades of 1, 2, 4, 8 and 16 hubs
#                    and of 8 hubs with the largest image
#   ./dev.sh test    build the sanitizer Linux side and the Windows programs (i686), and run every test
#   ./dev.sh build   build everything without testing
#   ./dev.sh check FILTER  the quick loop: build the plain Linux side's test programs and run the tests
#                    whose names match FILTER (a regular expression, as ctest -R takes it)
#   ./dev.sh asan    the sanitizer build of the Linux side and its whole test suite (fuzz seeds included)
#   ./dev.sh fuzz [SECONDS] [TARGET...]   every fuzz target (or those named) searches for SECONDS (60)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-2}

LINUX_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev python3)
# clang with its runtime libraries (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer).
SANITIZER_PACKAGES=(clang libclang-rt-dev)
# The programs are 32-bit: Wine runs them under WoW64 with its i386 half (wine32), in a 64-bit prefix and in a
# 32-bit one. The x86_64 cross compiler only checks the 64-bit declarations StorFlash's layouts must match.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine64 wine32:i386 xvfb xauth
                  x11-utils python3-pefile)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    # Packages of another architecture (name:arch) come only once dpkg knows that architecture.
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\(.*\)/\1/p' | sort -u); do
      dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
    done
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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

# The plain Linux build of only what the tests matching FILTER run, then those tests, one process each.
# The unit and simulated-PC tests are cases of one program (unit_tests), whose build lists them for ctest;
# simpc is built only when a test of it matches.
check_linux() {  # FILTER
  local filter=$1
  need_packages "${LINUX_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$ROOT/build/linux" -DOUTPUT_DIR="$ROOT/out/linux" >/dev/null
  cmake --build "$ROOT/build/linux" -j "$JOBS" --target unit_tests
  local matching
  matching=$(cd "$ROOT/build/linux" && ctest -N -R "$filter" | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ -z "$matching" ]; then
    echo "no test matches '$filter'" >&2
    return 1
  fi
  if grep -q '^simpc\.' <<<"$matching"; then
    cmake --build "$ROOT/build/linux" -j "$JOBS" --target simpc
  fi
  (cd "$ROOT/build/linux" && ctest -R "$filter" --output-on-failure -j "$JOBS")
}

# AddressSanitizer and UndefinedBehaviorSanitizer, every report fatal; built with clang, so the fuzz
# targets (tests/fuzz) are built too and ctest runs each over its seeds.
build_asan() {
  need_packages "${LINUX_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
  configure_and_build asan -DCMAKE_CXX_COMPILER=clang++ -DSANITIZE=ON
}

test_asan() {
  (cd "$ROOT/build/asan" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$JOBS")
}

# The product and the Windows tests' own programs, all 32-bit, in out/win32.
build_windows() {
  need_packages "${WINDOWS_PACKAGES[@]}"
  configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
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
  campaign)
    build_linux
    if [[ " ${*:2} " == *" -- "* ]]; then
      "$ROOT/out/linux/simpc" campaign "${@:2}"
    else
      "$ROOT/out/linux/simpc" campaign "${@:2}" -- HubFlash /S
    fi
    ;;
  bench)
    build_linux
    "$ROOT/out/linux/simpc" bench "${@:2}"
    ;;
  check)
    if [ $# -ne 2 ]; then
      echo "usage: $0 check FILTER   (FILTER: a regular expression over the test names, as ctest -R takes it)" >&2
      exit 2
    fi
    check_linux "$2"
    ;;
  build)
    build_linux
    build_asan
    build_windows
    ;;
  test)
    # The Linux tests run once, in the sanitizer build: every test with its memory and arithmetic checked.
    build_asan
    build_windows
    test_asan
    "$ROOT/tests/wine/run.sh" "$ROOT/out"
    ;;
  asan)
    build_asan
    test_asan
    ;;
  fuzz)
    build_asan
    "$ROOT/tests/fuzz/run.sh" "$ROOT/out/asan" "${@:2}"
    ;;
  *)
    echo "usage: $0 demo|demo-chain|campaign|bench|check FILTER|test|build|asan|fuzz [SECONDS] [TARGET...]" >&2
    exit 2
    ;;
esac
