# Sourced by the Windows-side scripts: a private 64-bit Wine prefix under build/, quiet and without the
# Mono and Gecko installers. Callers run inside one X server (xvfb-run) because user32 needs a display.
WINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$WINE_ROOT/build/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
WINE_TIMEOUT=${WINE_TIMEOUT:-60}

# Creates the prefix on first use; later runs reuse it.
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout -k 10 300 "$WINE" wineboot --init >/dev/null 2>&1 || return 1
    timeout -k 10 120 "$WINESERVER" -w
  fi
  [ -f "$WINEPREFIX/system.reg" ]
}

# The Windows path of a file or folder inside the prefix's drive C.
windows_path() {
  local relative=${1#"$WINEPREFIX/drive_c/"}
  printf 'C:\\%s' "${relative//\//\\}"
}

wine_shutdown() {
  timeout -k 5 30 "$WINESERVER" -k >/dev/null 2>&1 || true
}
