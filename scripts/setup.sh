#!/usr/bin/env bash
# Install what korvset needs to build and test, where it is missing: the Debian packages, and
# the npm package uf2 2.0.0 (a UF2 encoder written by others, used only by one test) into
# tests/uf2/node_modules.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ binutils cmake ninja-build pkg-config libgtest-dev libgmock-dev
          nlohmann-json3-dev libunicorn-dev dosbox zip unzip)
# Node and npm by their commands: some builds of nodejs bring npm with them.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

uf2_dir=$root/tests/uf2
if ! grep -qs '"version": "2.0.0"' "$uf2_dir/node_modules/uf2/package.json"; then
  echo "Installing the npm package uf2@2.0.0 into tests/uf2/node_modules"
  npm install --prefix "$uf2_dir" --no-save --no-package-lock --no-audit --no-fund --loglevel=error uf2@2.0.0 ||
    echo "setup: the npm package uf2 could not be installed; the test that programs its image will be skipped" >&2
fi
