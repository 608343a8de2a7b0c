#!/usr/bin/env bash
# Set up, build and run every test: the normal build, the ASan+UBSan build, then the fuzz
# targets for a bounded number of runs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"

echo "== normal build"
"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== ASan+UBSan build"
"$root/scripts/build.sh" build-asan -DKORVSET_SANITIZE=ON
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")

echo "== fuzz targets (clang, libFuzzer, ASan+UBSan), bounded runs"
"$root/scripts/build.sh" build-fuzz -DKORVSET_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs")
