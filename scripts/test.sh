#!/usr/bin/env bash
# Set up, build and run every test: the normal build, the ASan+UBSan build, then the fuzz
# targets for a bounded number of runs each, warnings failing every build. KORVSET_JOBS sets
# how many jobs build and test at once (every core by default). It ends with one line per
# stage and one for the whole.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/jobs.sh"
"$root/scripts/setup.sh"

stages=$(mktemp "${TMPDIR:-/tmp}/korvset-stages.XXXXXX")
scratch=
trap 'rm -f "$stages"; [ -z "$scratch" ] || rm -rf "$scratch"' EXIT
# The tests make and remove thousands of small folders, and every run that saves syncs its
# state file: unless TMPDIR says where, their folders go to a RAM file system where there is one
# with room and programs may run from it (a run as another user runs copies of the programs),
# which spares the tests the disk's journal, a fifth of their time.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge 1048576 ] &&
   scratch=$(mktemp -d /dev/shm/korvset-tests.XXXXXX); then
  cp /bin/true "$scratch/true"
  if "$scratch/true"; then
    rm "$scratch/true"
    chmod 1777 "$scratch"  # as /tmp: the runs as another user make their folders there too
    export TMPDIR=$scratch
  else
    rm -rf "$scratch"
    scratch=
  fi
fi
# The summary; then the status of the whole, the first failure's.
finish() {
  echo
  "$root/scripts/test_summary.sh" "$stages"
  exit "$1"
}
# One stage: build DIR with the CMake options, run its tests but those with a label that
# SKIPPED matches ("" skips none), note its figures.
stage() {  # NAME DIR SKIPPED [CMAKE OPTIONS...]
  local name=$1 dir=$2 skipped=$3 start=$SECONDS status=0
  shift 3
  echo "== $name"
  if ! "$root/scripts/build.sh" "$dir" -DKORVSET_WERROR=ON "$@"; then
    printf '%s\t-\t%s\n' $((SECONDS - start)) "$name" >>"$stages"
    finish 1
  fi
  (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" ${skipped:+--label-exclude "$skipped"}) 2>&1 |
    tee "$root/$dir/ctest.log" || status=$?
  printf '%s\t%s\t%s\n' $((SECONDS - start)) "$root/$dir/ctest.log" "$name" >>"$stages"
  [ "$status" -eq 0 ] || finish "$status"
}

# The sanitizer build skips the entries labelled normal_stage (tests/CMakeLists.txt says which).
stage "normal build" build-test ""  # a folder of its own: build/ stays as scripts/try.sh configured it
stage "ASan+UBSan build" build-asan '^normal_stage$' -DKORVSET_SANITIZE=ON
stage "fuzz targets" build-fuzz "" -DKORVSET_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
finish 0
