#!/usr/bin/env bash
# Windows-side tests: checks the built program files, then runs the x86_64 build under Wine.
#   tests/wine/run.sh OUTDIR        (OUTDIR holds win32/ and win64/)
# Each case runs a fresh copy of a program in a folder of its own and checks its exit code and files.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUTDIR=$(cd "${1:?usage: $0 OUTDIR}" && pwd)
PYTHON=/usr/bin/python3  # Debian's, which has pefile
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
for arch in win32 win64; do
  if "$PYTHON" "$HERE/check_pe.py" "$OUTDIR/$arch/HubFlash.exe" --arch "$arch" \
      --dialog 100 --dialog 102 --icon-group 128 --string "101=&About HubFlash..." \
      --resource "INI:138=$ROOT/resources/VLM473xFWUpg.ini" --file-version 1.4.0.1 \
      --run-time-only psapi.dll --run-time-only uxtheme.dll --run-time-only cfgmgr32.dll \
      --run-time-function CM_Locate_DevNodeW --run-time-function CM_Reenumerate_DevNode; then
    report ok "$arch/HubFlash.exe"
  else
    report fail "$arch/HubFlash.exe"
  fi
done

# ---- what a case can prepare before the run (every case starts without a filter driver file) -------
DRIVER_FILE=$WINEPREFIX/drive_c/windows/system32/drivers/vlmrufdriver.sys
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

# ---- what a case can check after the run; each says what went wrong --------------------------------
# The settings file beside the program is the program's own resource INI 138, byte for byte.
settings_template_written() {
  local expected="$SCRATCH/INI-138"
  "$PYTHON" "$HERE/pe_resources.py" "$CASE_EXE" INI 138 "$expected" || return 1
  [ -f "$CASE_DIR/VLM473xFWUpg.ini" ] || { echo "no VLM473xFWUpg.ini beside the program"; return 1; }
  cmp -s "$expected" "$CASE_DIR/VLM473xFWUpg.ini" || { echo "VLM473xFWUpg.ini differs from resource INI 138"; return 1; }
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
  CASE_EXE="$CASE_DIR/$program.exe"
  rm -rf "$CASE_DIR" "$SCRATCH" "$DRIVER_FILE" && mkdir -p "$CASE_DIR" "$SCRATCH"
  cp "$OUTDIR/win64/$program.exe" "$CASE_EXE"
  local problems=() step message
  for step in $setups; do message=$("$step" 2>&1) || problems+=("setup $step: $message"); done

  local status
  # shellcheck disable=SC2086  # the arguments are split into words on purpose
  (cd "$CASE_DIR" && timeout -k 5 "$WINE_TIMEOUT" "$WINE" "$(windows_path "$CASE_EXE")" $arguments \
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
# Boxes would wait for a person, so every case runs silent (/S) or ends before any box; a silent run is
# watched for any window or box that it shows.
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
  "VersionClassProbe | | 8 | windows_7 | | HubFlash's manifest on Windows 7: version class 8"
  "VersionClassProbe | | 16 | windows_8 | | HubFlash's manifest on Windows 8: version class 16"
  "VersionClassProbe | | 16 | windows_81 | | HubFlash's manifest on Windows 8.1: told 6.2, version class 16"
  "VersionClassProbe | | 16 | windows_10 | | HubFlash's manifest on Windows 10: told 6.2, version class 16"
)

trim() { local text=$1; text=${text#"${text%%[![:space:]]*}"}; printf '%s' "${text%"${text##*[![:space:]]}"}"; }

run_cases() {
  local row program arguments expected setups checks name
  for row in "${CASES[@]}"; do
    IFS='|' read -r program arguments expected setups checks name <<<"$row"
    run_case "$(trim "$program")" "$(trim "$arguments")" "$(trim "$expected")" "$(trim "$setups")" \
      "$(trim "$checks")" "$(trim "$name")"
  done
}

# The adapter's own GoogleTest program; its log is shown only when something failed.
run_adapter_tests() {
  local exe="$OUTDIR/win64/Win32AdapterTests.exe" log="$ROOT/build/wine-adapter-tests.log"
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

echo "== Windows programs under Wine"
if ! wine_prefix_ready; then
  report fail "the Wine prefix could not be created"
else
  run_adapter_tests
  run_cases
fi
wine_shutdown

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
