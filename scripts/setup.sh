#!/usr/bin/env bash
# Install what korvset needs, where it is missing:
#   scripts/setup.sh build   what building and running need (the Debian packages of the
#                            compiler, CMake, Ninja, GoogleTest, nlohmann-json and Unicorn,
#                            and for the 8086 program clang, lld, binaryen and NASM)
#   scripts/setup.sh         that and the test tools: DOSBox, zip and unzip (the release
#                            package), groff and man (the man page), clang with libFuzzer, Csmith
#                            and its safe_math.h (the code generator's oracle), wabt (the code
#                            generator's fixtures), and the npm package uf2 2.0.0 (a UF2 encoder
#                            written by others, used only by one test) into tests/uf2/node_modules,
#                            with nodejs and npm when they are missing
# The package manager's and npm's own notices go to a log; it is shown when they fail. While
# another apt or dpkg holds the package manager's lock (a fresh machine often runs its own
# updates at first boot), it waits for the lock, up to half an hour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
case $what in
build | all) ;;
*)
  echo "usage: scripts/setup.sh [build]" >&2
  exit 2
  ;;
esac

packages=(g++ binutils cmake ninja-build pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev libunicorn-dev
  clang lld binaryen nasm)
if [ "$what" = all ]; then
  packages+=(dosbox zip unzip libclang-rt-dev groff-base man-db csmith libcsmith-dev wabt)
  # Node and npm by their commands: some builds of nodejs bring npm with them.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

log=$(mktemp "${TMPDIR:-/tmp}/korvset-setup.XXXXXX")
trap 'rm -f "$log"' EXIT
# Run a command with its output in the log; when it fails, show the log and fail.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# apt-get, waiting while another apt or dpkg holds the lock: apt waits for dpkg's own lock
# itself (DPkg::Lock::Timeout); the lists and archive locks are waited for here.
apt_get() {
  local waited=0
  while ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1800 "$@" >"$log" 2>&1; do
    if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$log" ||
       [ "$waited" -ge 1800 ]; then
      cat "$log" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "setup: waiting for the package manager, which another program is using"
    sleep 10
    waited=$((waited + 10))
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing the Debian packages ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$what" = all ] || exit 0
uf2_dir=$root/tests/uf2
if ! grep -qs '"version": "2.0.0"' "$uf2_dir/node_modules/uf2/package.json"; then
  echo "setup: installing the npm package uf2@2.0.0 into tests/uf2/node_modules"
  quietly npm install --prefix "$uf2_dir" --no-save --no-package-lock --no-audit --no-fund --loglevel=error uf2@2.0.0 ||
    echo "setup: the npm package uf2 could not be installed; the test that programs its image will be skipped" >&2
fi
