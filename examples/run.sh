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
(cd "$example" && "$root/build/default/tarnel") >"$log" 2>"$log.err" ||
  status=$?
grep '^tarnel: warning' "$log.err" || true
end=$(date +%s%N)
printf '== finished with exit status %d after %d.%02d s\n' "$status" \
  $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100))

# Result block: Nitera, delta(1:2) (mean-square deviation, gradient norm)
# and the last gradient, then the fitted like-pair parameters (type d r a).
grep -v '^ !=' "$log" | sed -n '/^ Nitera=/,/^ ga(1:Nopt)/p'
sed -n '/^ the final parameters are list here/,$p' "$log"
[[ $status -eq 0 ]] || exit "$status"

# The same data fitted by least squares with its defaults, beside the
# descent: how each ended, its RMSE and what it warns about.
ls_log="${log%.log}-least-squares.log"
ls_err="${log%.log}-least-squares.err"
(cd "$example" && "$root/build/default/tarnel" --optimizer least-squares) \
  >"$ls_log" 2>"$ls_err" || status=$?
echo
echo "== how each fit ended"
ended="not converged: it stopped at the step limit"
grep -q 'The optimization was normally finished' "$log" && ended="converged"
rmse=$(awk '/^ delta\(1:2\)/ { printf "%.6g", sqrt($2); exit }' "$log")
warned=$(grep -c '^tarnel: warning' "$log.err" || true)
echo "descent (the default): $ended; RMSE $rmse kJ/mol; $warned warnings"
sed -n 's/^tarnel: least-squares: /least squares (--optimizer least-squares): /p' "$ls_err"
grep '^tarnel: warning' "$ls_err" || true
echo "(logs: $log, $ls_log)"
exit "$status"
