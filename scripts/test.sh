#!/usr/bin/env bash
# Builds tarnel and runs every test: installs what the tests need when it is
# missing, then runs the default workflow (configure, build, test).
#
#   bash scripts/test.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" test
cd "$root"
cmake --workflow --preset default
