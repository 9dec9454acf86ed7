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
      --resource "INI:138=$ROOT/resources/VLM473xFWUpg.ini" --file-version 1.4.0.1; then
    report ok "$arch/HubFlash.exe"
  else
    report fail "$arch/HubFlash.exe"
  fi
done

# ---- what a case can prepare in its folder before the run ------------------------------------------
# (none yet)

# ---- what a case can check after the run; each says what went wrong --------------------------------
# The settings file beside the program is the program's own resource INI 138, byte for byte.
settings_template_written() {
  local expected="$SCRATCH/INI-138"
  "$PYTHON" "$HERE/pe_resources.py" "$CASE_EXE" INI 138 "$expected" || return 1
  [ -f "$CASE_DIR/VLM473xFWUpg.ini" ] || { echo "no VLM473xFWUpg.ini beside the program"; return 1; }
  cmp -s "$expected" "$CASE_DIR/VLM473xFWUpg.ini" || { echo "VLM473xFWUpg.ini differs from resource INI 138"; return 1; }
}

# ---- running one case --------------------------------------------------------------------------------
CASES_DIR=$WINEPREFIX/drive_c/hubflash-tests
SCRATCH=$ROOT/build/wine-scratch
case_number=0

# run_case PROGRAM "ARGUMENTS" EXIT "SETUP..." "CHECKS..." "what the case shows"
# EXIT is the Windows exit code (-3); a shell sees it modulo 256 (253).
run_case() {
  local program=$1 arguments=$2 expected=$3 setups=$4 checks=$5 name=$6
  case_number=$((case_number + 1))
  # The folder name holds a blank, so every run also proves that a quoted program path is skipped.
  CASE_DIR="$CASES_DIR/case $case_number"
  CASE_EXE="$CASE_DIR/$program.exe"
  rm -rf "$CASE_DIR" "$SCRATCH" && mkdir -p "$CASE_DIR" "$SCRATCH"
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

  if ((${#problems[@]} == 0)); then
    report ok "$name"
  else
    report fail "$name"
    printf '       %s\n' "${problems[@]}"
  fi
}

# The adapter's own GoogleTest program; its log is shown only when something failed.
run_adapter_tests() {
  local exe="$OUTDIR/win64/Win32AdapterTests.exe" log="$ROOT/build/wine-adapter-tests.log"
  if [ ! -f "$exe" ]; then
    report fail "Win32AdapterTests.exe was not built"
    return
  fi
  (cd "$WINEPREFIX/drive_c" && timeout -k 5 "$WINE_TIMEOUT" "$WINE" "$(windows_path_of_host_file "$exe")" >"$log" 2>&1)
  local status=$? summary
  summary=$(grep -E '^\[==========\] [0-9]+ tests? from' "$log" | tail -1 | sed 's/^\[==========\] //')
  if [ "$status" -eq 0 ]; then
    report ok "Windows adapter: ${summary:-no summary}"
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
  # program  arguments  exit  setup  checks                     what the case shows
  run_case HubFlash "/S"  -3  ""     "settings_template_written" \
    "silent, no filter driver: writes the settings template, ends with -3"
fi
wine_shutdown

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
