#!/usr/bin/env bash
# Installs the Debian packages of one set that are not installed yet:
#
#   bash scripts/install-deps.sh build   # what the program needs to build
#   bash scripts/install-deps.sh test    # that, and what the tests run
#
# The one list of the packages tarnel needs. Uses apt-get, through sudo
# when not run as root; does nothing when every package is there.
set -euo pipefail

build=(cmake g++ make libcli11-dev nlohmann-json3-dev libceres-dev)
test=("${build[@]}" libgtest-dev python3 librsvg2-bin bsdutils lammps
      python3-simtk python3-numpy python3-pandas python3-ase clang
      libclang-rt-14-dev pybind11-dev python3-pybind11 python3-dev
      python3-pytest python3-matplotlib chromium python3-venv python3-pip)

case "${1:-}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  *)
    echo "usage: bash scripts/install-deps.sh build|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and no sudo; install as root: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
