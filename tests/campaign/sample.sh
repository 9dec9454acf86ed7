#!/usr/bin/env bash
# A fixed sample of the fault campaign of every campaign machine: fails on any false success, hang, crash,
# bricked or unrecovered device, and when the same campaign run twice gives two tables.
#   sample.sh PATH_TO_SIMPC POINTS_PER_MACHINE
set -u
SIMPC=$1
POINTS=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The table of a campaign's JSON file, one line.
table() { python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["table"], sort_keys=True))' "$1"; }

campaign() {  # name machine -- program arguments...
  local name=$1 machine=$2
  shift 3
  "$SIMPC" campaign --machine "$here/$machine" --sample "$POINTS" --seed 1 -j 2 --no-progress \
    --json "$work/$name.json" -- "$@" >"$work/$name.out" 2>&1
  local code=$?
  cat "$work/$name.out"
  if [ "$code" != 0 ]; then
    echo "FAIL $name: simpc campaign ended with $code"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

campaign demo demo.json -- HubFlash /S
campaign cascade4 cascade4.json -- HubFlash /S
# No program could verify an update of the controller that answers only the legacy command set (its flash
# cannot be read back): HubFlash writes nothing to it and fails, so every run there is to fail, leaving the
# other hub updated and the legacy one as it was.
campaign legacy_beside legacy_beside.json -- HubFlash /S
campaign bridge bridge.json -- StorFlash /S
campaign chain chain.json -- StorFlash /S /E:130509034501

# The same campaign again gives the same table.
cp "$work/demo.json" "$work/demo-first.json"
campaign demo demo.json -- HubFlash /S
if [ "$(table "$work/demo-first.json")" != "$(table "$work/demo.json")" ]; then
  echo "FAIL the demo campaign run twice gave two tables:"
  table "$work/demo-first.json"
  table "$work/demo.json"
  failures=$((failures + 1))
fi

echo "$failures failed"
[ "$failures" = 0 ]
