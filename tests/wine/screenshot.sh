#!/usr/bin/env bash
# Takes a picture of HubFlash's dialog as a person sees it at the end of a run on a PC without any hub:
# the status line "Can't Find VLM473x Hub Controller in current platform" in red, the overall bar full
# and red, OK enabled, waiting for the user (who would end the run with -2). The x86_64 build of
# HubFlash.exe runs under Wine on a virtual screen, started without options in a folder that holds a
# firmware file, with the filter driver file in place; Wine's device layer shows it no hub controller.
# The dialog waits for OK, so the picture is taken once the bar has turned red; then Wine is ended.
#   tests/wine/screenshot.sh [OUTDIR [PICTURE]]     defaults: out, docs/screenshots/hubflash-dialog.png
# Not part of the test run: it uses a Wine prefix of its own, so the tests' prefix never sees the driver.
# It installs the X tools it needs from Debian when they are missing (root only).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OUTDIR=$(cd "${1:-$ROOT/out}" && pwd)
PICTURE=${2:-$ROOT/docs/screenshots/hubflash-dialog.png}
END_WAIT_SECONDS=${END_WAIT_SECONDS:-60}  # start-up and the fruitless scan (three tries, a second apart)
TITLE="Velmora USB 3.0 Firmware Update Tool"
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

folder="$WINEPREFIX/drive_c/HubFlash"
rm -rf "$folder" && mkdir -p "$folder"
cp "$OUTDIR/win64/HubFlash.exe" "$folder/"
head -c 65536 /dev/zero >"$folder/firmware.bin"
make_versioned_file 1.0.5.0 "$WINEPREFIX/drive_c/windows/system32/drivers/vlmrufdriver.sys" || exit 1

(cd "$folder" && timeout -k 5 $((END_WAIT_SECONDS + 60)) "$WINE" 'C:\HubFlash\HubFlash.exe' >/dev/null 2>&1) &

# The dialog's window: its geometry (WxH+X+Y) on the screen. It is read again before every look, since
# the window is placed (centred) only after it was first created.
dialog_geometry() {
  xwininfo -root -tree 2>/dev/null | grep -F "\"$TITLE" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1
}
geometry=""
for _ in $(seq 1 100); do
  geometry=$(dialog_geometry)
  [ -n "$geometry" ] && break
  sleep 0.2
done
if [ -z "$geometry" ]; then
  echo "screenshot: the dialog did not appear" >&2
  exit 1
fi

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
mkdir -p "$(dirname "$PICTURE")"
import -window root -crop "$geometry" +repage "$PICTURE"
echo "screenshot: $PICTURE ($geometry)"
