#!/usr/bin/env bash
# Set up, build and run every test: the normal build, then the ASan+UBSan build.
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
