#!/usr/bin/env bash
# Set up, build, and run korvset against the emulated card: scripts/try.sh [OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build >/dev/null
exec "$root/build/korvset" "$@"
