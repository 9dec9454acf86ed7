#!/usr/bin/env bash
# Takes pictures of what a person sees at the end of a run on a PC without devices, from the product
# (out/win32, 32-bit, under Wine's WoW64 on a virtual screen):
# - HubFlash's dialog (docs/screenshots/hubflash-dialog.png): started without options in a folder that holds
#   a firmware file, with the filter driver file in place, it finds no hub controller: the status line
#   "Can't Find VLM473x Hub Controller in current platform" in red, the overall bar full and red, OK
#   enabled, waiting for the user (who would end the run with -2). The dialog waits for OK, so the picture
#   is taken once the bar has turned red.
# - StorFlash's end (docs/screenshots/storflash-no-bridge.png): started without options, it finds no bridge
#   and says so in its error box, which waits for OK.
# Then Wine is ended.
#   tests/wine/screenshot.sh [OUTDIR [FOLDER]]     defaults: out, docs/screenshots
# Not part of the test run: it uses a Wine prefix of its own, so the tests' prefix never sees the driver.
# It installs the X tools it needs from Debian when they are missing (root only).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OUTDIR=$(cd "${1:-$ROOT/out}" && pwd)
PICTURES=${2:-$ROOT/docs/screenshots}
END_WAIT_SECONDS=${END_WAIT_SECONDS:-60}  # start-up and the fruitless scan (three tries, a second apart)
TITLE="Velmora USB 3.0 Firmware Update Tool"
BOX_TITLE="Error"
# The overall bar's colour once a run has ended without passing; the status line is red by then too.
FAILED_BAR="#FA3232"
export WINEPREFIX=$ROOT/build/wine-screenshot-prefix
source "$HERE/wine_env.sh"

# tool -> the Debian package that brings it
declare -A PACKAGE_OF=([xvfb-run]=xvfb [xwininfo]=x11-utils [import]=imagemagick [x86_64-w64-mingw32-windres]=binutils-mingw-w64-x86-64)
missing=()
for tool in "${!PACKAGE_OF[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${PACKAGE_OF[$tool]}")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "screenshot: needs the Debian packages ${missing[*]}" >&2
    exit 1
  fi
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null || { echo "screenshot: could not install ${missing[*]}" >&2; exit 1; }
fi

if [ -z "${SCREENSHOT_IN_XVFB:-}" ]; then
  SCREENSHOT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

wine_prefix_ready || { echo "screenshot: the Wine prefix could not be created" >&2; exit 1; }
trap wine_shutdown EXIT

# place PROGRAM: out/win32/PROGRAM.exe in a folder of its own, C:\PROGRAM ("$folder"); start PROGRAM runs it
# there without options, in the background.
place() {
  folder="$WINEPREFIX/drive_c/$1"
  rm -rf "$folder" && mkdir -p "$folder" && cp "$OUTDIR/win32/$1.exe" "$folder/"
}
start() {
  (cd "$WINEPREFIX/drive_c/$1" && timeout -k 5 $((END_WAIT_SECONDS + 60)) "$WINE" "C:\\$1\\$1.exe" >/dev/null 2>&1) &
}

# The geometry (WxH+X+Y) on the screen of the window whose title begins with TITLE. It is read again
# before every look, since a window is placed (centred) only after it was first created.
window_geometry() {
  xwininfo -root -tree 2>/dev/null | grep -F "\"$1" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1
}
dialog_geometry() { window_geometry "$TITLE"; }
# wait_for_window TITLE: waits up to END_WAIT_SECONDS for the window to appear.
wait_for_window() {
  local geometry
  for _ in $(seq 1 $((END_WAIT_SECONDS * 5))); do
    geometry=$(window_geometry "$1")
    [ -n "$geometry" ] && return 0
    sleep 0.2
  done
  echo "screenshot: no window \"$1\" within $END_WAIT_SECONDS s" >&2
  return 1
}

# HubFlash finds a firmware file and the filter driver, so that it goes on to look for hubs.
place HubFlash || exit 1
head -c 65536 /dev/zero >"$folder/firmware.bin"
make_versioned_file 1.0.5.0 "$WINEPREFIX/drive_c/windows/system32/drivers/vlmrufdriver.sys" || exit 1
start HubFlash
wait_for_window "$TITLE" || exit 1

# The run has ended once the bar shows the failure colour; the timer's last tick and the status line come
# with it. (The pixels are counted in full: a reader that stops at the first match would fail the pipe.)
failure_colour_shown() {
  local count
  count=$(import -window root -crop "$1" +repage -depth 8 txt:- 2>/dev/null | grep -ciF "$FAILED_BAR")
  [ "${count:-0}" -gt 0 ]
}
ended=""
for _ in $(seq 1 $((END_WAIT_SECONDS / 2))); do
  geometry=$(dialog_geometry)
  if [ -n "$geometry" ] && failure_colour_shown "$geometry"; then
    ended=yes
    break
  fi
  sleep 2
done
if [ -z "$ended" ]; then
  unfinished=$ROOT/build/screenshot-unfinished.png
  import -window root "$unfinished"
  echo "screenshot: the run did not reach its end within $END_WAIT_SECONDS s (the screen then: $unfinished)" >&2
  exit 1
fi
sleep 1
geometry=$(dialog_geometry)
mkdir -p "$PICTURES"
import -window root -crop "$geometry" +repage "$PICTURES/hubflash-dialog.png"
echo "screenshot: $PICTURES/hubflash-dialog.png ($geometry)"
wine_shutdown

# StorFlash: its box comes after the search for a bridge.
place StorFlash || exit 1
start StorFlash
wait_for_window "$BOX_TITLE" || exit 1
sleep 1
geometry=$(window_geometry "$BOX_TITLE")
import -window root -crop "$geometry" +repage "$PICTURES/storflash-no-bridge.png"
echo "screenshot: $PICTURES/storflash-no-bridge.png ($geometry)"
