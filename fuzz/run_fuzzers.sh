#!/usr/bin/env bash
# Run each fuzz target for RUNS runs from its seeds and print its figures:
#   run_fuzzers.sh RUNS BUILD_FUZZ_DIR SEED_DIR NAME...
# New inputs go to BUILD_FUZZ_DIR/corpus/NAME; a finding stops the script with the target's log.
set -euo pipefail
runs=$1 dir=$2 seeds=$3
shift 3
for name in "$@"; do
  work=$dir/corpus/$name
  log=$dir/fuzz_$name.log
  mkdir -p "$work"
  if ! "$dir/fuzz_$name" -runs="$runs" -seed=1 -timeout=10 -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$dir/finding-$name-" "$work" "$seeds/$name" >"$log" 2>&1; then
    echo "fuzz_$name: FINDING (see $log)"
    tail -n 40 "$log"
    exit 1
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  figure() { sed -n "s|.* $1: *\([^ ]*\).*|\1|p" <<<"$done_line"; }
  printf 'fuzz_%-11s %s runs in %s s, %s exec/s, coverage %s, features %s, corpus %s, peak rss %s\n' \
    "$name" "$runs" "${seconds:-?}" "$(figure exec/s)" "$(figure cov)" "$(figure ft)" "$(figure corp)" "$(figure rss)"
done
