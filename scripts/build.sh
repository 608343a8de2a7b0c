#!/usr/bin/env bash
# Configure and build into a folder: scripts/build.sh [DIR [CMAKE OPTIONS...]] (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$dir"
