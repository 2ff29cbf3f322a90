#!/usr/bin/env bash
# Build tarnel and run the bundled S66x8 fit.
#
#   bash examples/run.sh [LOG]
#
# Works from any directory. Installs the Debian packages the build needs
# when they are missing (scripts/install-deps.sh build) and builds the
# program alone (the target tarnel, not the tests). The build goes to build/default;
# the run log goes to LOG (default: build/examples/s66x8-fit.log), never into
# the example folder, whose files are only read. Ends with the result block and the
# fitted parameters of the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
example="$root/examples/s66x8"
log="${1:-$root/build/examples/s66x8-fit.log}"
mkdir -p "$(dirname "$log")"
log="$(cd "$(dirname "$log")" && pwd)/$(basename "$log")"

bash "$root/scripts/install-deps.sh" build
cd "$root"
cmake --preset default
cmake --build --preset default --target tarnel

echo
echo "== tarnel in examples/s66x8 (log: $log)"
start=$(date +%s%N)
status=0
(cd "$example" && "$root/build/default/tarnel") >"$log" || status=$?
end=$(date +%s%N)
printf '== finished with exit status %d after %d.%02d s\n' "$status" \
  $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100))

# Result block: Nitera, delta(1:2) (mean-square deviation, gradient norm)
# and the last gradient, then the fitted like-pair parameters (type d r a).
grep -v '^ !=' "$log" | sed -n '/^ Nitera=/,/^ ga(1:Nopt)/p'
sed -n '/^ the final parameters are list here/,$p' "$log"
exit "$status"
