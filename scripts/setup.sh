#!/usr/bin/env bash
# Install the Debian packages korvset needs to build and test, where they are missing.
set -euo pipefail

packages=(g++ binutils cmake ninja-build pkg-config libgtest-dev libgmock-dev
          nlohmann-json3-dev libunicorn-dev dosbox zip unzip)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
