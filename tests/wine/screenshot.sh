#!/usr/bin/env bash
# Takes a picture of HubFlash's dialog as a person sees it at the end of a run on a PC without any hub:
# the status line "Can't Find VLM473x Hub Controller in current platform" in red, the overall bar full
# and red, OK enabled, waiting for the user (who would end the run with -2). The x86_64 build of
# HubFlashWithoutHubs.exe (the real program whose update thread takes the no-hub way, see
# tests/wine/no_hub_preview/) runs under Wine on a virtual screen, started without options in a folder
# that holds a firmware file, with the filter driver file in place.
#   tests/wine/screenshot.sh [OUTDIR [PICTURE]]     defaults: out, docs/screenshots/hubflash-dialog.png
# Not part of the test run: it uses a Wine prefix of its own, so the tests' prefix never sees the driver.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OUTDIR=$(cd "${1:-$ROOT/out}" && pwd)
PICTURE=${2:-$ROOT/docs/screenshots/hubflash-dialog.png}
SETTLE_SECONDS=${SETTLE_SECONDS:-8}  # start-up, the fruitless scan (3 s) and the timer's last tick
TITLE="Velmora USB 3.0 Firmware Update Tool"
export WINEPREFIX=$ROOT/build/wine-screenshot-prefix
source "$HERE/wine_env.sh"

for tool in xvfb-run xwininfo import x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "screenshot: needs $tool (xvfb, x11-utils, imagemagick, binutils-mingw-w64)" >&2; exit 1; }
done

if [ -z "${SCREENSHOT_IN_XVFB:-}" ]; then
  SCREENSHOT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

wine_prefix_ready || { echo "screenshot: the Wine prefix could not be created" >&2; exit 1; }
trap wine_shutdown EXIT

folder="$WINEPREFIX/drive_c/HubFlash"
rm -rf "$folder" && mkdir -p "$folder"
cp "$OUTDIR/win64/HubFlashWithoutHubs.exe" "$folder/"
head -c 65536 /dev/zero >"$folder/firmware.bin"
make_versioned_file 1.0.5.0 "$WINEPREFIX/drive_c/windows/system32/drivers/vlmrufdriver.sys" || exit 1

(cd "$folder" && timeout -k 5 120 "$WINE" 'C:\HubFlash\HubFlashWithoutHubs.exe' >/dev/null 2>&1) &

# The dialog's window: its geometry (WxH+X+Y) once it is on the screen.
geometry=""
for _ in $(seq 1 100); do
  geometry=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$TITLE" | grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' | head -1)
  [ -n "$geometry" ] && break
  sleep 0.2
done
if [ -z "$geometry" ]; then
  echo "screenshot: the dialog did not appear" >&2
  exit 1
fi
sleep "$SETTLE_SECONDS"  # let the run reach its end state
mkdir -p "$(dirname "$PICTURE")"
import -window root -crop "$geometry" +repage "$PICTURE"
echo "screenshot: $PICTURE ($geometry)"
