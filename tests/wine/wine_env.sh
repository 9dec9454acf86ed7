# Sourced by the Windows-side scripts: a private Wine prefix under build/, quiet and without the Mono and
# Gecko installers; a 64-bit Windows, where the 32-bit programs run under WoW64, unless use_prefix says
# otherwise. Callers run inside one X server (xvfb-run) because user32 needs a display.
WINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER=/usr/lib/wine/wineserver
WINE_TIMEOUT=${WINE_TIMEOUT:-60}

# use_prefix win64|win32 [FOLDER]: the Windows that the programs see, 64-bit (with its 32-bit half,
# SysWOW64) or 32-bit, in a prefix of its own (FOLDER, by default build/wine-prefix or build/wine-prefix32).
# SYSTEM32_FOLDER is where a 32-bit program's System32 lies on the host, NATIVE_SYSTEM_FOLDER the system
# folder of the Windows itself.
use_prefix() {
  export WINEARCH=$1
  local drive_c
  if [ "$1" = win64 ]; then
    export WINEPREFIX=${2:-$WINE_ROOT/build/wine-prefix}
    WINE=/usr/lib/wine/wine64
    drive_c=$WINEPREFIX/drive_c
    SYSTEM32_FOLDER=$drive_c/windows/syswow64
  else
    export WINEPREFIX=${2:-$WINE_ROOT/build/wine-prefix32}
    WINE=/usr/lib/wine/wine
    drive_c=$WINEPREFIX/drive_c
    SYSTEM32_FOLDER=$drive_c/windows/system32
  fi
  NATIVE_SYSTEM_FOLDER=$drive_c/windows/system32
}
use_prefix win64 "${WINEPREFIX:-}"

# Creates the prefix on first use and gives it our settings whenever they changed; later runs reuse it.
wine_prefix_ready() {
  local settings="$WINE_ROOT/tests/wine/prefix_settings.reg"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout -k 10 300 "$WINE" wineboot --init >/dev/null 2>&1 || return 1
    timeout -k 10 120 "$WINESERVER" -w
  fi
  [ -f "$WINEPREFIX/system.reg" ] || return 1
  # Debian's Wine does not find its own Marlett, which draws the caption buttons.
  local marlett=/usr/share/wine/fonts/marlett.ttf
  if [ -f "$marlett" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" && cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  if ! cmp -s "$settings" "$WINEPREFIX/applied_settings.reg"; then
    timeout -k 5 60 "$WINE" regedit /S "$(windows_path_of_host_file "$settings")" >/dev/null 2>&1 || return 1
    cp "$settings" "$WINEPREFIX/applied_settings.reg"
  fi
}

# The Windows path of a file or folder inside the prefix's drive C.
windows_path() {
  local relative=${1#"$WINEPREFIX/drive_c/"}
  printf 'C:\\%s' "${relative//\//\\}"
}

wine_shutdown() {
  timeout -k 5 30 "$WINESERVER" -k >/dev/null 2>&1 || true
}

# The Windows path of any host file, through Wine's Z: drive (the whole host file system).
windows_path_of_host_file() {
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# make_versioned_file A.B.C.D OUT: a resource-only program file whose file version is A.B.C.D.
make_versioned_file() {
  local version=$1 out=$2 work
  work=$(mktemp -d)
  x86_64-w64-mingw32-windres -DVERSION_NUMBERS="${version//./,}" -DVERSION_TEXT="\\\"$version\\\"" \
    "$WINE_ROOT/tests/wine/versioned_file.rc" -O coff -o "$work/version.o" &&
    x86_64-w64-mingw32-ld -shared --entry 0 -o "$out" "$work/version.o"
  local status=$?
  rm -rf "$work"
  return $status
}
