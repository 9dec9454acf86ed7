#!/usr/bin/env bash
# simpc given hostile machine files: a clear message naming what the user gave, exit code 2, and no
# temporary copy of the machine left behind, nothing read or written outside the machine's folder.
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

# Links inside a saved machine would lead reads and writes outside it: refused before anything is read,
# copied or written, whether the machine runs in a copy or in its own folder.
mkdir "$work/outside"
cp -r "$work/saved" "$work/linked-drive-folder"
ln -s "$work/outside" "$work/linked-drive-folder/C/Outside"
expect_refused link-to-a-folder "saved machine $work/linked-drive-folder/machine.json: C/Outside is a symbolic link; a saved machine holds none" \
  --machine "$work/linked-drive-folder"
expect_refused link-in-place "saved machine $work/linked-drive-folder/machine.json: C/Outside is a symbolic link" \
  --machine "$work/linked-drive-folder" --keep "$work/linked-drive-folder"
[ -z "$(ls -A "$work/outside")" ] || { echo "FAIL link-in-place: written outside: $(ls -A "$work/outside")"; failures=$((failures + 1)); }

cp -r "$work/saved" "$work/linked-image"
mv "$work/linked-image/model1-image0.bin" "$work/outside/image0.bin"
ln -s "$work/outside/image0.bin" "$work/linked-image/model1-image0.bin"
expect_refused linked-image "saved machine $work/linked-image/machine.json: model1-image0.bin is a symbolic link" --machine "$work/linked-image"

cp -r "$work/saved" "$work/linked-description"
mv "$work/linked-description/machine.json" "$work/outside/machine.json"
ln -s "$work/outside/machine.json" "$work/linked-description/machine.json"
expect_refused linked-description "saved machine $work/linked-description/machine.json: machine.json is a symbolic link" \
  --machine "$work/linked-description"

# Sizes are checked before a byte is read (sparse files: nothing is written to disk).
cp -r "$work/saved" "$work/huge-image"
truncate -s 1G "$work/huge-image/model1-image0.bin"
expect_refused huge-image "model 1 blob image0: model1-image0.bin: 1073741824 bytes, more than the 1048576 it may hold" \
  --machine "$work/huge-image"
cp -r "$work/saved" "$work/huge-description"
truncate -s 1G "$work/huge-description/machine.json"
expect_refused huge-description "saved machine $work/huge-description/machine.json: the file: 1073741824 bytes" \
  --machine "$work/huge-description"

# Counts the machine goes on counting from must leave room to count on: each at the end of its type's range.
for count in generation=4294967295 requests=18446744073709551615 download_chunks=4294967295 processor_restarts=4294967295; do
  counter=${count%=*} value=${count#*=}
  cp -r "$work/saved" "$work/count-$counter"
  sed -i "0,/\"$counter\": [0-9][0-9]*/s//\"$counter\": $value/" "$work/count-$counter/machine.json"
  grep -q "\"$counter\": $value" "$work/count-$counter/machine.json" || { echo "FAIL count-$counter: not set"; failures=$((failures + 1)); }
  expect_refused "count-$counter" "$counter: expected a whole number from 0 to" --machine "$work/count-$counter"
done

echo "$failures failed"
[ "$failures" = 0 ]
