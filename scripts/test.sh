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
trap 'rm -f "$stages"' EXIT
# The summary; then the status of the whole, the first failure's.
finish() {
  echo
  "$root/scripts/test_summary.sh" "$stages"
  exit "$1"
}
# One stage: build DIR with the CMake options, run its tests, note its figures.
stage() {  # NAME DIR [CMAKE OPTIONS...]
  local name=$1 dir=$2 start=$SECONDS status=0
  shift 2
  echo "== $name"
  if ! "$root/scripts/build.sh" "$dir" -DKORVSET_WERROR=ON "$@"; then
    printf '%s\t-\t%s\n' $((SECONDS - start)) "$name" >>"$stages"
    finish 1
  fi
  (cd "$root/$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$root/$dir/ctest.log" || status=$?
  printf '%s\t%s\t%s\n' $((SECONDS - start)) "$root/$dir/ctest.log" "$name" >>"$stages"
  [ "$status" -eq 0 ] || finish "$status"
}

stage "normal build" build-test  # a folder of its own: build/ stays as scripts/try.sh configured it
stage "ASan+UBSan build" build-asan -DKORVSET_SANITIZE=ON
stage "fuzz targets" build-fuzz -DKORVSET_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
finish 0
