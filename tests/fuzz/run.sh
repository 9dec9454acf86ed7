#!/usr/bin/env bash
# Lets every fuzz target search for SECONDS (default 60), FUZZ_JOBS targets at a time (default 1: the
# machine is shared), under nice.
#   tests/fuzz/run.sh BIN_DIR [SECONDS] [TARGET...]
# Each target starts from its seeds (tests/fuzz/seeds/NAME) and the corpus it grew before
# (build/fuzz/corpus/NAME); an input that breaks it is kept as build/fuzz/findings/NAME/crash-...
# The summary gives each target's executions, coverage (libFuzzer's "cov" edges and "ft" features) and
# outcome; the exit code is 1 when any target found something.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:?usage: run.sh BIN_DIR [SECONDS] [TARGET...]}
SECONDS_EACH=${2:-60}
shift $(( $# >= 2 ? 2 : $# ))
JOBS=${FUZZ_JOBS:-1}
WORK=$ROOT/build/fuzz
# The simulated machines of the targets live in memory where it can be had.
export TMPDIR=${FUZZ_TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$BIN"/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

run_one() {
  local name=$1
  mkdir -p "$WORK/corpus/$name" "$WORK/findings/$name" "$WORK/logs"
  nice -n 10 "$BIN/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$WORK/findings/$name/" "$WORK/corpus/$name" "$ROOT/tests/fuzz/seeds/$name" \
    >"$WORK/logs/$name.log" 2>&1
  echo $? >"$WORK/logs/$name.status"
}

running=0
for name in "${targets[@]}"; do
  echo "== fuzzing $name for ${SECONDS_EACH}s"
  run_one "$name" &
  running=$((running + 1))
  if ((running >= JOBS)); then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-22s %12s %8s %8s  %s\n' target executions cov ft outcome
for name in "${targets[@]}"; do
  log=$WORK/logs/$name.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*')
  if [ "$(cat "$WORK/logs/$name.status")" = 0 ]; then
    outcome=clean
  else
    outcome="FOUND SOMETHING: see $log and $WORK/findings/$name/"
    failed=1
  fi
  printf '%-22s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$outcome"
done
exit $failed
