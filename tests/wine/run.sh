#!/usr/bin/env bash
# Windows-side tests: checks the built program files, then runs the product (32-bit) under Wine's WoW64.
#   tests/wine/run.sh OUTDIR        (OUTDIR holds win32/)
#   CASE_FILTER=TEXT tests/wine/run.sh OUTDIR     only the cases whose description holds TEXT
# Each case runs a fresh copy of a program in a folder of its own and checks its exit code and files.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUTDIR=$(cd "${1:?usage: $0 OUTDIR}" && pwd)
PYTHON=/usr/bin/python3  # Debian's, which has pefile
CASE_FILTER=${CASE_FILTER:-}
source "$HERE/wine_env.sh"

# user32 needs a display: run the whole suite inside one virtual X server.
if [ -z "${WINE_TESTS_IN_XVFB:-}" ]; then
  WINE_TESTS_IN_XVFB=1 exec xvfb-run -a "$0" "$@"
fi

passed=0
failed=0
report() {  # ok|fail what
  if [ "$1" = ok ]; then passed=$((passed + 1)); echo "  ok   $2"; else failed=$((failed + 1)); echo "  FAIL $2"; fi
}

echo "== program files"
ROOT=$WINE_ROOT
PROGRAMS=$OUTDIR/win32
check_file() {  # what check_pe-arguments...
  local what=$1; shift
  if "$PYTHON" "$HERE/check_pe.py" "$@"; then report ok "$what"; else report fail "$what"; fi
}
check_file HubFlash.exe "$PROGRAMS/HubFlash.exe" --arch win32 \
  --dialog 100 --dialog 102 --icon-group 128 --string "101=&About HubFlash..." \
  --resource "INI:138=$ROOT/resources/VLM473xFWUpg.ini" --file-version 1.4.0.1 \
  --run-time-only psapi.dll --run-time-only uxtheme.dll --run-time-only cfgmgr32.dll \
  --run-time-function CM_Locate_DevNodeW --run-time-function CM_Reenumerate_DevNode \
  --run-time-only version.dll --run-time-function GetFileVersionInfoW --run-time-function SetDefaultDllDirectories
# HubSetup carries the built HubFlash byte for byte, both INF files as the sources hold them, and the
# stand-ins of a build without payload folder.
stand_ins=$ROOT/build/win32/payload-stand-ins
check_file HubSetup.exe "$PROGRAMS/HubSetup.exe" --arch win32 --file-version 1.0.0.0 \
  --run-time-only version.dll --run-time-function GetFileVersionInfoW --run-time-function SetDefaultDllDirectories \
  --resource "EXE:135=$PROGRAMS/HubFlash.exe" \
  --resource "BIN:136=$ROOT/resources/stand-ins/VLM473xFW.bin" \
  --resource "INF:139=$ROOT/resources/hubsetup/vlmrufdriver.inf" \
  --resource "SYS:141=$stand_ins/vlmrufdriver.sys" --resource "SYS:142=$stand_ins/vlmrufdriver.sys" \
  --resource "DLL:145=$ROOT/resources/stand-ins/msvcrtd.dll" --resource "EXE:146=$stand_ins/rundll32.exe" \
  --resource "DLL:147=$ROOT/resources/stand-ins/k9371937.DLL" \
  --resource "EXE:148=$ROOT/resources/stand-ins/devconAMD64.exe" \
  --resource "INF:149=$ROOT/resources/hubsetup/DeleteVlmrufdriver.inf"
# StorFlash carries the built HubSetup.exe as EXE 132.
check_file StorFlash.exe "$PROGRAMS/StorFlash.exe" --arch win32 \
  --dialog 100 --dialog 102 --icon-group 128 --string "101=&About StorFlash..." \
  --resource "INI:138=$ROOT/resources/VLM473xFWUpg.ini" --resource "EXE:132=$PROGRAMS/HubSetup.exe" \
  --file-version 1.2.2.0 --run-time-only psapi.dll --run-time-only uxtheme.dll \
  --run-time-only version.dll --run-time-function GetFileVersionInfoW --run-time-function SetDefaultDllDirectories
# The simulated PC also runs StorFlash as a 64-bit program, with the 64-bit SCSI pass-through layout; the
# product build holds the 32-bit one against Windows' declarations, this the 64-bit one.
if x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -I"$ROOT" "$ROOT/os/win32/bridge_layout_check.cpp" \
    >"$ROOT/build/layout-check-x86_64.log" 2>&1; then
  report ok "the 64-bit SCSI pass-through layout is Windows' own"
else
  report fail "the 64-bit SCSI pass-through layout is Windows' own"
  sed 's/^/       /' "$ROOT/build/layout-check-x86_64.log" | head -20
fi

# ---- what a case can prepare before the run (every case starts without a filter driver file) -------
DRIVER_FILE=$NATIVE_SYSTEM_FOLDER/drivers/vlmrufdriver.sys
STAND_INS=$ROOT/build/wine-stand-ins

# A driver file that reports the given file version, from a cache of stand-ins.
install_driver_version() {
  local stand_in="$STAND_INS/vlmrufdriver-$1.sys"
  [ -f "$stand_in" ] || { mkdir -p "$STAND_INS" && make_versioned_file "$1" "$stand_in"; } || return 1
  cp "$stand_in" "$DRIVER_FILE"
}
driver_1.0.5.0() { install_driver_version 1.0.5.0; }
driver_1.0.4.0() { install_driver_version 1.0.4.0; }

# The filter driver's registration: "UpperFilters" of the USB device class names VLMRFILTER, or is absent.
# The prefix keeps it between cases, so every case whose outcome depends on it says which it needs.
USB_CLASS_KEY='HKLM\SYSTEM\CurrentControlSet\Control\Class\{36FC9E60-C465-11CF-8056-444553540000}'
registered() { "$WINE" reg add "$USB_CLASS_KEY" /v UpperFilters /t REG_MULTI_SZ /d VLMRFILTER /f >/dev/null; }
unregistered() {
  "$WINE" reg delete "$USB_CLASS_KEY" /v UpperFilters /f >/dev/null 2>&1
  ! "$WINE" reg query "$USB_CLASS_KEY" /v UpperFilters >/dev/null 2>&1
}

# Firmware files beside the program: one that can be read and written, one that is read-only, one whose
# name holds a blank, and the installer's packaged image.
hub_firmware() { printf 'firmware' >"$CASE_DIR/hub.bin"; }
read_only_firmware() { printf 'firmware' >"$CASE_DIR/ro.bin" && chmod a-w "$CASE_DIR/ro.bin"; }
blank_named_firmware() { printf 'firmware' >"$CASE_DIR/my hub.bin"; }
packaged_image() { printf 'firmware' >"$CASE_DIR/VLM473xFW.bin"; }

# HubSetup's customiser reads a firmware file beside the program and writes into the folder "External"
# beside the program's folder (HubSetup runs in CASE_DIR/HubSetup).
customiser_input() { printf 'body' >"$PROGRAM_DIR/$1"; }
config_input() { customiser_input Config_130509034501.bin; }
pairs_input() { customiser_input 13_05_09_03_45_01.bin; }
short_input() { customiser_input 1305.bin; }
plain_input() { customiser_input 130509034501.bin; }
upper_case_input() { printf 'other' >"$PROGRAM_DIR/999999999999.BIN"; }
mixed_case_input() { printf 'other' >"$PROGRAM_DIR/999999999999.Bin"; }
external_folder() { mkdir -p "$CASE_DIR/External"; }
earlier_package() { external_folder && printf 'an earlier, longer package' >"$CASE_DIR/External/VLM473xFW.bin"; }

# The installer's test routes (DWORDs), in the registry view the 32-bit installer reads: taken away, the
# one that lets a build with stand-in driver files install them, and the one that shortens the setup tool's
# limit to 5 s.
TEST_ROUTE_KEY='HKLM\SOFTWARE\Velmora\HubSetup'
SHORT_SETUP_LIMIT_SECONDS=5
no_test_route() { "$WINE" reg delete "$TEST_ROUTE_KEY" /f /reg:32 >/dev/null 2>&1; true; }
test_route() {
  no_test_route && "$WINE" reg add "$TEST_ROUTE_KEY" /v InstallStandInDriver /t REG_DWORD /d 1 /f /reg:32 >/dev/null
}
short_setup_limit() {
  "$WINE" reg add "$TEST_ROUTE_KEY" /v SetupToolRunLimitSeconds /t REG_DWORD /d "$SHORT_SETUP_LIMIT_SECONDS" /f \
    /reg:32 >/dev/null
}

# Nothing of the driver package on the PC: no driver file in either system folder, no service, and no
# "UpperFilters" value in any class key that the install INF adds the filter to.
FILTER_CLASS_KEYS=('HKLM\SYSTEM\CurrentControlSet\Control\Class\{36FC9E60-C465-11CF-8056-444553540000}'
                   'HKLM\SYSTEM\CurrentControlSet\Control\Class\{EEC5AD98-8080-425F-922A-DABF3DE3F69A}'
                   'HKLM\SYSTEM\CurrentControlSet\Control\Class\{6bdd1fc6-810f-11d0-bec7-08002be2092f}')
SERVICE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\VLMRFilter'
no_driver_package() {
  local key
  rm -f "$NATIVE_SYSTEM_FOLDER/drivers/vlmrufdriver.sys" "$SYSTEM32_FOLDER/drivers/vlmrufdriver.sys"
  for key in "${FILTER_CLASS_KEYS[@]}"; do "$WINE" reg delete "$key" /v UpperFilters /f >/dev/null 2>&1; done
  "$WINE" reg delete "$SERVICE_KEY" /f >/dev/null 2>&1
  true
}

# The setup API that the installer's rundll32 reaches: Wine's own, or mended where Wine's differs from
# Windows' (tests/wine/setup_api_mend: Wine never finishes the driver package's copy, nor creates the
# "UpperFilters" values it appends to; the cases below show both). The mend takes the place of the 32-bit
# system rundll32, the one that the installer's 32-bit rundll32 hands over to.
# Wine prefers its built-in rundll32 to a program file in System32 unless told otherwise.
RUNDLL32_OVERRIDE_KEY='HKCU\Software\Wine\DllOverrides'
wine_rundll32() { echo "$WINEPREFIX/rundll32-as-wine-has-it.exe"; }
wine_setup_api() {
  [ ! -f "$(wine_rundll32)" ] || cp "$(wine_rundll32)" "$SYSTEM32_FOLDER/rundll32.exe"
  "$WINE" reg delete "$RUNDLL32_OVERRIDE_KEY" /v rundll32.exe /f >/dev/null 2>&1
  true
}
mended_setup_api() {
  [ -f "$(wine_rundll32)" ] || cp "$SYSTEM32_FOLDER/rundll32.exe" "$(wine_rundll32)" || return 1
  cp "$PROGRAMS/WineSetupApiMend.exe" "$SYSTEM32_FOLDER/rundll32.exe" &&
    "$WINE" reg add "$RUNDLL32_OVERRIDE_KEY" /v rundll32.exe /d native /f >/dev/null
}

# A folder where the settings file belongs: the program can neither replace it nor read it.
settings_folder() { mkdir "$CASE_DIR/VLM473xFWUpg.ini"; }

# The Windows version that Wine tells the case's program (an entry of its own in Wine's AppDefaults;
# Windows 11 is not one that Wine 8 can tell). Every case of a program whose outcome depends on it says
# which it needs.
# Wine's reg tool now and then ends with a failure and no word when the machine is loaded, so it is tried
# again before the setup is called failed.
claim_windows() {
  local key="HKCU\\Software\\Wine\\AppDefaults\\$(basename "$CASE_EXE")" output
  for _ in 1 2 3; do
    output=$("$WINE" reg add "$key" /v Version /d "$1" /f 2>&1) && return 0
  done
  echo "wine reg add failed three times: $output"
  return 1
}
windows_7() { claim_windows win7; }
windows_8() { claim_windows win8; }
windows_81() { claim_windows win81; }
windows_10() { claim_windows win10; }

# Watches the virtual screen for windows that appear (X MapNotify events) while the case runs; the check
# no_window_shown reads what it saw. Any box or dialog that shows is such a window.
watch_windows() {
  xev -root -event substructure >"$SCRATCH/windows.log" 2>&1 &
  echo $! >"$SCRATCH/window-watcher.pid"
  sleep 0.5  # xev has asked for the events before the program starts
}
stop_window_watcher() {
  [ -f "$SCRATCH/window-watcher.pid" ] || return 1
  kill "$(cat "$SCRATCH/window-watcher.pid")" 2>/dev/null
  rm -f "$SCRATCH/window-watcher.pid"
}

# A person who answers the next message box of a caption, waiting in the background while the case runs;
# the box's text goes to $SCRATCH/box.txt.
answer_box() {
  ("$WINE" "$(windows_path_of_host_file "$PROGRAMS/WineBoxAnswerer.exe")" "$1" "$WINE_TIMEOUT" \
    >"$SCRATCH/box.txt" 2>/dev/null </dev/null &)
}
storflash_box() { answer_box StorFlash; }
error_box() { answer_box Error; }

# ---- what a case can check after the run; each says what went wrong --------------------------------
# The box answered during the run showed this text.
box_said() {
  grep -qF -- "$1" "$SCRATCH/box.txt" 2>/dev/null || { echo "no box said \"$1\" (it said: $(head -c 200 "$SCRATCH/box.txt" 2>/dev/null))"; return 1; }
}
usage_shown() { box_said "Usage: StorFlash.exe [ /? | /S | /C:YYMMDDAABBCC ] | /E:YYMMDDAABBCC ]"; }
version_asked() { box_said "Please Input FW Version!!!"; }
no_bridge_told() { box_said "Can not find Velmora usb mass storage!"; }

# The settings file beside the program is the program's own resource INI 138, byte for byte.
settings_template_written() {
  local expected="$SCRATCH/INI-138"
  "$PYTHON" "$HERE/pe_resources.py" "$CASE_EXE" INI 138 "$expected" || return 1
  [ -f "$CASE_DIR/VLM473xFWUpg.ini" ] || { echo "no VLM473xFWUpg.ini beside the program"; return 1; }
  cmp -s "$expected" "$CASE_DIR/VLM473xFWUpg.ini" || { echo "VLM473xFWUpg.ini differs from resource INI 138"; return 1; }
}

# The customiser's package: "body", then the trailer (version, flag, VID, PID 3.0, PID 2.0, manufacturer).
expect_package() {  # VERSION_HEX FLAG VID PID30 PID20 MANUFACTURER
  "$PYTHON" - "$CASE_DIR/External/VLM473xFW.bin" "$@" <<'PY'
import struct, sys
path, version, flag, vid, pid30, pid20, manufacturer = sys.argv[1:]
expected = (b"body" + bytes.fromhex(version) + bytes([int(flag)])
            + struct.pack("<HHH", int(vid, 16), int(pid30, 16), int(pid20, 16))
            + manufacturer.encode("latin-1").ljust(44, b"\0"))
try:
    found = open(path, "rb").read()
except OSError:
    sys.exit("no package External\\VLM473xFW.bin")
if found != expected:
    sys.exit(f"package differs: {found[4:].hex()} instead of {expected[4:].hex()}")
PY
}
package_config() { expect_package 130509034501 1 0 0 0 ""; }
package_pairs() { expect_package 130509034501 0 0 0 0 ""; }
package_short() { expect_package 130500000000 0 0 0 0 ""; }
package_ids() { expect_package 130509034501 0 17EF 3473 2473 "Acme Hubs"; }
package_swallowed() { expect_package 130509034501 0 17EF 0 0 "Acme /V 17EF"; }
no_package() {
  [ ! -e "$CASE_DIR/External" ] || { echo "the folder External was created"; return 1; }
}

# What removing the driver by its uninstall INF leaves, as in the simulated chain: each class key keeps an
# "UpperFilters" value without the filter, the service stays, and so does the driver file in the native
# drivers folder (HubSetup copies it there with redirection off).
driver_package_removed() {
  local key problems=()
  for key in "${FILTER_CLASS_KEYS[@]}"; do
    local value
    if ! value=$("$WINE" reg query "$key" /v UpperFilters 2>/dev/null); then
      problems+=("no UpperFilters in ${key##*\\}")
    elif grep -qi vlmrfilter <<<"$value"; then
      problems+=("VLMRFILTER still in UpperFilters of ${key##*\\}")
    fi
  done
  "$WINE" reg query "$SERVICE_KEY" /v ImagePath >/dev/null 2>&1 || problems+=("no VLMRFilter service")
  [ -f "$NATIVE_SYSTEM_FOLDER/drivers/vlmrufdriver.sys" ] || problems+=("no driver file in the native drivers folder")
  ((${#problems[@]} == 0)) || { local IFS=';'; echo "${problems[*]}"; return 1; }
}
# Under WoW64 the 32-bit rundll32 (redirection on, as in any new process) copied the INF's file into the
# 32-bit view of the drivers folder, SysWOW64.
driver_copy_in_32bit_view() {
  [ -f "$SYSTEM32_FOLDER/drivers/vlmrufdriver.sys" ] || { echo "no driver file in SysWOW64\\drivers"; return 1; }
}
# No process of this prefix runs rundll32 any more (an ended one may wait to be reaped: state Z).
no_setup_tool_running() {
  local pid left=()
  for pid in $(pgrep -f -i 'rundll32'); do
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ] || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && left+=("$pid")
  done
  ((${#left[@]} == 0)) || { echo "rundll32 still running: $(ps -o pid=,args= -p "${left[*]// /,}")"; return 1; }
}

# What the installer leaves: no working folder in the temporary folder, the driver registration gone again.
working_folder_removed() {
  local left
  left=$(find "$WINEPREFIX/drive_c/users" -maxdepth 6 -type d -name VLM473xFW 2>/dev/null)
  [ -z "$left" ] || { echo "working folder left: $left"; return 1; }
}
driver_unregistered() {
  if "$WINE" reg query "$USB_CLASS_KEY" /v UpperFilters 2>/dev/null | grep -qi vlmrfilter; then
    echo "VLMRFILTER is still an upper filter of the USB class"
    return 1
  fi
}
driver_file_installed() {
  [ -f "$DRIVER_FILE" ] || { echo "no driver file in system32\\drivers"; return 1; }
}

# Nothing appeared on the screen: no window, no box. The watcher must have seen the run's own hidden
# windows being created, or it was not watching.
no_window_shown() {
  stop_window_watcher || { echo "no window watcher was running (setup watch_windows)"; return 1; }
  grep -q '^CreateNotify event' "$SCRATCH/windows.log" || { echo "the window watcher saw nothing of the run"; return 1; }
  if grep -q '^MapNotify event' "$SCRATCH/windows.log"; then
    echo "a window or box was shown"
    return 1
  fi
}

# The same for a windowless program, which creates no window of its own for the watcher to see.
nothing_shown() {
  stop_window_watcher || { echo "no window watcher was running (setup watch_windows)"; return 1; }
  if grep -q '^MapNotify event' "$SCRATCH/windows.log"; then
    echo "a window or box was shown"
    return 1
  fi
}

# ---- running one case --------------------------------------------------------------------------------
CASES_DIR=$WINEPREFIX/drive_c/hubflash-tests
SCRATCH=$ROOT/build/wine-scratch
case_number=0

# run_case PROGRAM ARGUMENTS EXIT SETUP CHECKS NAME (the fields of one row of the table below)
# EXIT is the Windows exit code (-3); a shell sees it modulo 256 (253).
run_case() {
  local program=$1 arguments=$2 expected=$3 setups=$4 checks=$5 name=$6
  case_number=$((case_number + 1))
  # The folder name holds a blank, so every run also proves that a quoted program path is skipped.
  CASE_DIR="$CASES_DIR/case $case_number"
  # HubSetup runs in a folder of 8 characters, beside which its customiser finds "External".
  PROGRAM_DIR=$CASE_DIR
  [ "$program" = HubSetup ] && PROGRAM_DIR="$CASE_DIR/HubSetup"
  CASE_EXE="$PROGRAM_DIR/$program.exe"
  rm -rf "$CASE_DIR" "$SCRATCH" "$DRIVER_FILE" && mkdir -p "$PROGRAM_DIR" "$SCRATCH"
  cp "$PROGRAMS/$program.exe" "$CASE_EXE"
  local problems=() step message
  for step in $setups; do message=$("$step" 2>&1) || problems+=("setup $step: $message"); done

  local status
  # shellcheck disable=SC2086  # the arguments are split into words on purpose
  (cd "$PROGRAM_DIR" && timeout -k 5 "$WINE_TIMEOUT" "$WINE" "$(windows_path "$CASE_EXE")" $arguments \
    >"$SCRATCH/wine.log" 2>&1)
  status=$?
  if [ "$status" -eq 124 ]; then
    problems+=("did not end within ${WINE_TIMEOUT}s")
  elif [ "$status" -ne $((expected & 255)) ]; then
    problems+=("exit code $status, expected $((expected & 255)) ($expected)")
  fi
  for step in $checks; do message=$("$step" 2>&1) || problems+=("$message"); done
  stop_window_watcher

  if ((${#problems[@]} == 0)); then
    report ok "$name"
  else
    report fail "$name"
    printf '       %s\n' "${problems[@]}"
  fi
}

# One case per row: program | arguments | exit code | setup steps | checks | what the case shows.
# A box would wait for a person: a case runs silent (/S), ends before any box, or has the box answerer
# answer the one box it expects; a silent run is watched for any window or box that it shows.
W="watch_windows"
CASES=(
  "HubFlash | /S | -3 | $W | settings_template_written no_window_shown | silent, no filter driver: settings template written, ends with -3"
  "HubFlash | /S | -4 | driver_1.0.4.0 $W | settings_template_written no_window_shown | silent, filter driver 1.0.4.0: ends with -4"
  "HubFlash | /S | -8 | driver_1.0.5.0 registered $W | settings_template_written no_window_shown | silent, filter driver 1.0.5.0 registered, no firmware file: ends with -8"
  "HubFlash | /s 130509_03_45_01 | -8 | driver_1.0.5.0 registered $W | no_window_shown | the installer's command line: silent, ends with -8 (no firmware file)"
  "HubFlash | /S | -6 | settings_folder $W | no_window_shown | silent, settings file cannot be written or read: ends at once with -6"
  "HubFlash | /S /C | -1 | driver_1.0.5.0 $W | no_window_shown | silent /C without a version: ends with -1"
  "HubFlash | /S /E /U x.bin | -1 | driver_1.0.5.0 hub_firmware $W | no_window_shown | silent /E together with /U: ends with -1"
  "HubFlash | /S /DBG 3 /E /U x.bin | -1 | driver_1.0.5.0 $W | no_window_shown | /DBG's value ends before /E: the conflict with /U ends with -1"
  "HubFlash | /S /DBG 3 /C /U hub.bin | -1 | driver_1.0.5.0 unregistered hub_firmware $W | no_window_shown | /DBG's value ends before /C: the missing version ends with -1"
  "HubFlash | /S /U missing.bin | -8 | driver_1.0.5.0 registered $W | no_window_shown | silent /U of a missing file: ends with -8"
  "HubFlash | /S /U ro.bin | -8 | driver_1.0.5.0 registered read_only_firmware $W | no_window_shown | silent /U of a read-only file: ends with -8"
  "HubFlash | /S /U hub.bin | -3 | driver_1.0.5.0 unregistered hub_firmware $W | no_window_shown | silent /U, filter driver not registered: ends with -3"
  "HubFlash | /U hub.bin /S | -3 | driver_1.0.5.0 unregistered hub_firmware $W | no_window_shown | /S after the file name: the file is accepted, ends with -3"
  "HubFlash | /S /U my hub.bin | -3 | driver_1.0.5.0 unregistered blank_named_firmware $W | no_window_shown | a file name with a blank is accepted: ends with -3"
  "HubFlash | /S /U ./VLM473xFW.bin | -3 | driver_1.0.5.0 unregistered packaged_image $W | no_window_shown | \"/V\" inside ./VLM473xFW.bin is no option: the file is accepted, ends with -3"
  "HubFlash | /S | -1 | driver_1.0.5.0 registered packaged_image $W | no_window_shown | silent, a packaged image shorter than its trailer: no update starts, ends with -1"
  "HubFlash | /S /U hub.bin | -2 | driver_1.0.5.0 registered hub_firmware $W | no_window_shown | silent update on a PC without hubs: the real scan finds none, ends with -2"
  "HubFlash | /A | -2 | driver_1.0.5.0 hub_firmware | settings_template_written | the dialog's end on a PC without hubs, automatic: the real scan finds none, ends with -2"
  "HubSetup | /bin | 0 | config_input external_folder $W | package_config nothing_shown | customiser: \"Config_\" and 12 digits give the version and flag 1"
  "HubSetup | /bin | 0 | pairs_input external_folder $W | package_pairs nothing_shown | customiser: six digit pairs joined by \"_\""
  "HubSetup | /bin | 0 | short_input external_folder $W | package_short nothing_shown | customiser: fewer digits leave the rest of the version 0"
  "HubSetup | /bin /V 17EF /P3 3473 /P2 2473 /F Acme Hubs | 0 | plain_input external_folder $W | package_ids nothing_shown | customiser: /V, /P3, /P2 and /F in this order"
  "HubSetup | /bin /F Acme /V 17EF | 0 | plain_input external_folder $W | package_swallowed nothing_shown | customiser: /F first swallows the rest"
  "HubSetup | /bin | 0 | plain_input upper_case_input external_folder $W | package_pairs nothing_shown | customiser: \".bin\" preferred to \".BIN\""
  "HubSetup | /bin | 0 | plain_input mixed_case_input external_folder $W | package_pairs nothing_shown | customiser: a mixed-case extension is never taken"
  "HubSetup | /bin | 0 | plain_input earlier_package $W | package_pairs nothing_shown | customiser: an existing package is replaced"
  "HubSetup | /bin | 0 | plain_input $W | no_package nothing_shown | customiser without the folder External: nothing written, exit 0"
  "HubSetup | /s /U missing.bin | -1 | no_test_route unregistered $W | driver_unregistered working_folder_removed nothing_shown | installer with stand-in driver files: refuses to install them, ends with -1"
  "HubSetup | /s | -2 | no_test_route driver_1.0.5.0 registered $W | driver_file_installed working_folder_removed nothing_shown | installer with the driver in place: unpacks into the temporary folder, starts HubFlash, passes on its -2 (no hubs), removes the working folder"
  "HubSetup | /s | -2 | no_driver_package test_route mended_setup_api $W | driver_package_removed driver_copy_in_32bit_view working_folder_removed nothing_shown | installer, whole path under WoW64: installs the driver package through the setup API (test route), runs HubFlash, passes on its -2 (no hubs), removes the driver and the working folder"
  "HubSetup | /s | -1 | no_driver_package test_route short_setup_limit wine_setup_api $W | no_setup_tool_running driver_unregistered working_folder_removed nothing_shown | installer on Wine's own setup API, which never finishes the copy: its limit (${SHORT_SETUP_LIMIT_SECONDS} s by the test route) ends rundll32 and what it started, -1, working folder removed"
  "VersionClassProbe | | 8 | windows_7 | | HubFlash's manifest on Windows 7: version class 8"
  "VersionClassProbe | | 16 | windows_8 | | HubFlash's manifest on Windows 8: version class 16"
  "VersionClassProbe | | 16 | windows_81 | | HubFlash's manifest on Windows 8.1: told 6.2, version class 16"
  "VersionClassProbe | | 16 | windows_10 | | HubFlash's manifest on Windows 10: told 6.2, version class 16"
  "StorFlash | /S | -4 | $W | no_window_shown | StorFlash silent without a bridge: ends with -4"
  "StorFlash | /s /c:130319033915 | -4 | $W | no_window_shown | StorFlash options in lower case, no bridge: ends with -4"
  "StorFlash | /S /C: | -10 | $W | no_window_shown | StorFlash silent /C: without a version: ends with -10"
  "StorFlash | /S /E: | -10 | $W | no_window_shown | StorFlash silent /E: without a version: ends with -10"
  "StorFlash | /? | 0 | storflash_box | usage_shown | StorFlash /?: the usage box, then the end"
  "StorFlash | /C: | 0 | error_box | version_asked | StorFlash /C: without a version: the box asks for it"
  "StorFlash | | 0 | error_box | no_bridge_told | StorFlash without a bridge: the box says so"
)

# The same programs on 32-bit Windows: no WoW64, no redirection, the 32-bit system folder is System32.
CASES_32BIT_WINDOWS=(
  "HubFlash | /S | -3 | $W | settings_template_written no_window_shown | 32-bit Windows: silent, no filter driver: ends with -3"
  "StorFlash | /S | -4 | $W | no_window_shown | 32-bit Windows: StorFlash silent without a bridge: ends with -4"
  "HubSetup | /s | -2 | no_driver_package test_route mended_setup_api $W | driver_package_removed working_folder_removed nothing_shown | 32-bit Windows: the installer's whole path: installs the driver package, runs HubFlash (-2, no hubs), removes the driver and the working folder"
  "VersionClassProbe | | 8 | windows_7 | | 32-bit Windows: HubFlash's manifest on Windows 7: version class 8"
)

trim() { local text=$1; text=${text#"${text%%[![:space:]]*}"}; printf '%s' "${text%"${text##*[![:space:]]}"}"; }

run_cases() {  # ARRAY-NAME
  local -n rows=$1
  local row program arguments expected setups checks name
  for row in "${rows[@]}"; do
    IFS='|' read -r program arguments expected setups checks name <<<"$row"
    [[ -z "$CASE_FILTER" || "$name" == *"$CASE_FILTER"* ]] || continue
    run_case "$(trim "$program")" "$(trim "$arguments")" "$(trim "$expected")" "$(trim "$setups")" \
      "$(trim "$checks")" "$(trim "$name")"
  done
}

# The adapter's own GoogleTest program; its log is shown only when something failed.
run_adapter_tests() {
  local exe="$PROGRAMS/Win32AdapterTests.exe" log="$ROOT/build/wine-adapter-tests.log"
  if [ ! -f "$exe" ]; then
    report fail "Win32AdapterTests.exe was not built"
    return
  fi
  (cd "$WINEPREFIX/drive_c" && timeout -k 5 "$WINE_TIMEOUT" "$WINE" "$(windows_path_of_host_file "$exe")" >"$log" 2>&1)
  local status=$? summary skipped
  summary=$(grep -E '^\[==========\] [0-9]+ tests? from' "$log" | tail -1 | sed 's/^\[==========\] //')
  # Tests of what Wine only has as a stub skip themselves; they are named so that nobody takes them as run.
  skipped=$(grep -oE '^\[  SKIPPED \] [A-Za-z_][A-Za-z_0-9./]*' "$log" | awk '{print $NF}' | sort -u)
  if [ "$status" -eq 0 ]; then
    report ok "Windows adapter: ${summary:-no summary}"
    [ -z "$skipped" ] || printf '       skipped under Wine: %s\n' $skipped
  else
    report fail "Windows adapter (exit $status): ${summary:-no summary}"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is|^  ' "$log" | head -40 | sed 's/^/       /'
  fi
}

# ---- Wine's setup API beside Windows': the smallest INFs --------------------------------------------
# Each shows one difference that the mended setup API above makes up for; once Wine behaves as Windows,
# these cases fail and the mend can go.
MINIMAL_INF_SOURCE='[Version]\r\nSignature="$Windows NT$"\r\n[DefaultInstall]\r\nCopyFiles=@f.txt\r\n[DestinationDirs]\r\nDefaultDestDir=10,minimal-inf-copy\r\n[SourceDisksFiles]\r\nf.txt=1\r\n'
# run_inf RUNDLL32 INF_TEXT: runs the system's rundll32 on the INF within 10 s; the exit code, 124 when it
# had to be ended.
run_inf() {
  local folder=$WINEPREFIX/drive_c/minimal-inf
  rm -rf "$folder" "$WINEPREFIX/drive_c/windows/minimal-inf-copy" && mkdir -p "$folder/i386" "$folder/amd64"
  echo file >"$folder/i386/f.txt" && echo file >"$folder/amd64/f.txt"
  printf "$2" >"$folder/minimal.inf"
  (cd "$folder" && timeout -k 5 10 "$WINE" "$1" setupapi,InstallHinfSection DefaultInstall 128 'C:\minimal-inf\minimal.inf' \
    >/dev/null 2>&1)
}
copied_by_minimal_inf() { [ -f "$WINEPREFIX/drive_c/windows/minimal-inf-copy/f.txt" ]; }
show_wine_setup_api() {
  local rundll32 status
  for rundll32 in 'C:\windows\system32\rundll32.exe' 'C:\windows\syswow64\rundll32.exe'; do
    run_inf "$rundll32" "$MINIMAL_INF_SOURCE"'[SourceDisksNames]\r\n1=disk,,,\\i386\r\n'
    status=$?
    if [ "$status" -eq 0 ] && copied_by_minimal_inf; then
      report ok "Wine's setup API ($rundll32): a source folder in [SourceDisksNames] is found"
    else
      report fail "Wine's setup API ($rundll32): a source folder in [SourceDisksNames] is found (exit $status)"
    fi
    run_inf "$rundll32" "$MINIMAL_INF_SOURCE"'[SourceDisksNames.x86]\r\n1=disk,,,\\i386\r\n[SourceDisksNames.amd64]\r\n1=disk,,,\\amd64\r\n'
    status=$?
    if [ "$status" -eq 124 ] && ! copied_by_minimal_inf; then
      report ok "Wine's setup API ($rundll32): a source folder only in [SourceDisksNames.x86/.amd64] is never found, the copy retried until ended"
    else
      report fail "Wine's setup API ($rundll32): a source folder only in [SourceDisksNames.x86/.amd64] is never found (exit $status: has Wine changed?)"
    fi
  done
  local key='HKLM\Software\VelmoraMinimalInf' inf='[Version]\r\nSignature="$Windows NT$"\r\n[DefaultInstall]\r\nAddReg=A\r\n[A]\r\nHKLM, Software\\VelmoraMinimalInf, Filters, 0x00010008, One\r\n'
  "$WINE" reg delete "$key" /f >/dev/null 2>&1
  run_inf 'C:\windows\system32\rundll32.exe' "$inf"
  if ! "$WINE" reg query "$key" /v Filters >/dev/null 2>&1; then
    "$WINE" reg add "$key" /v Filters /t REG_MULTI_SZ /d "" /f >/dev/null
    run_inf 'C:\windows\system32\rundll32.exe' "$inf"
    if "$WINE" reg query "$key" /v Filters 2>/dev/null | grep -q One; then
      report ok "Wine's setup API: AddReg 0x00010008 appends to a multi-string value only when the value is there"
    else
      report fail "Wine's setup API: AddReg 0x00010008 appends to an existing multi-string value"
    fi
  else
    report fail "Wine's setup API: AddReg 0x00010008 creates no missing multi-string value (it did: has Wine changed?)"
  fi
  "$WINE" reg delete "$key" /f >/dev/null 2>&1
}

echo "== Windows programs under Wine: 64-bit Windows, the programs under WoW64"
if ! wine_prefix_ready; then
  report fail "the Wine prefix could not be created"
else
  run_adapter_tests
  show_wine_setup_api
  run_cases CASES
  wine_setup_api
fi
wine_shutdown

echo "== Windows programs under Wine: 32-bit Windows"
use_prefix win32
DRIVER_FILE=$NATIVE_SYSTEM_FOLDER/drivers/vlmrufdriver.sys
CASES_DIR=$WINEPREFIX/drive_c/hubflash-tests
if ! wine_prefix_ready; then
  report fail "the 32-bit Wine prefix could not be created"
else
  run_adapter_tests
  run_cases CASES_32BIT_WINDOWS
  wine_setup_api
fi
wine_shutdown

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
