#!/usr/bin/env bash
# simpc given hostile machine files: a clear message naming what the user gave, exit code 2, and no
# temporary copy of the machine left behind.
#   hostile_machines.sh PATH_TO_SIMPC
set -u
SIMPC=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs simpc with its temporary folder inside $work/tmp; the case passes when simpc ends with code 2,
# says `expected` on stderr, names no temporary copy and leaves $work/tmp empty.
expect_refused() {  # name expected simpc-arguments...
  local name=$1 expected=$2
  shift 2
  rm -rf "$work/tmp" && mkdir "$work/tmp"
  TMPDIR=$work/tmp "$SIMPC" run --quiet "$@" -- HubFlash /S >"$work/out" 2>"$work/err"
  local code=$?
  local problem=""
  [ "$code" = 2 ] || problem="exit code $code, not 2"
  grep -qF -- "$expected" "$work/err" || problem="$problem; no \"$expected\" in: $(cat "$work/err")"
  grep -q "simpc-[0-9]" "$work/err" && problem="$problem; names the temporary copy: $(cat "$work/err")"
  [ -z "$(ls -A "$work/tmp")" ] || problem="$problem; left behind: $(ls -A "$work/tmp")"
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

nested() { printf '%*s' "$1" '' | tr ' ' '['; printf '%*s' "$1" '' | tr ' ' ']'; }

{ printf '{"files": '; nested 100000; printf '}'; } >"$work/deep.json"
expect_refused deep-scenario "deep.json: nested deeper than 64 levels" --machine "$work/deep.json"

"$SIMPC" run --quiet --keep "$work/saved" -- HubFlash /S >/dev/null 2>&1
cp -r "$work/saved" "$work/deep-save"
{ printf '{"format": '; nested 100000; printf '}'; } >"$work/deep-save/machine.json"
expect_refused deep-save "saved machine $work/deep-save/machine.json: nested deeper than 64 levels" --machine "$work/deep-save"

cp -r "$work/saved" "$work/image-folder"
rm "$work/image-folder/model1-image0.bin" && mkdir "$work/image-folder/model1-image0.bin"
expect_refused image-is-a-folder "saved machine $work/image-folder/machine.json: model 1 blob image0: model1-image0.bin is not a file" \
  --machine "$work/image-folder"

cp -r "$work/saved" "$work/drive-file"
rm -rf "$work/drive-file/C" && echo "not a drive" >"$work/drive-file/C"
expect_refused drive-is-a-file "saved machine $work/drive-file/machine.json: drive C: C is not a folder" --machine "$work/drive-file"

echo "$failures failed"
[ "$failures" = 0 ]
