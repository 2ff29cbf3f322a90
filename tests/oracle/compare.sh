#!/bin/sh
# Run a tarnel build and the reference model on every case directory under
# OUTDIR and compare their logs byte for byte.
#
#   compare.sh TARNEL_BINARY OUTDIR
#
# Each case is copied to a scratch directory first, so the case directories
# stay as they were.  Prints one line per case (identical / different, with
# the first differing line) and exits non-zero if any case differs: the
# exit statuses must agree, and the logs of completed runs.
# The logs stay in a scratch folder when a case differs.
# TARNEL_TIMEOUT (seconds, default 600) limits each tarnel run.

set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 TARNEL_BINARY OUTDIR" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
tarnel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
outdir=$2
limit=${TARNEL_TIMEOUT:-600}

if [ ! -x "$tarnel" ]; then
    echo "$0: $tarnel is not executable" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-compare.XXXXXX")
ncase=0
ndiff=0

for case in "$outdir"/*/; do
    case=${case%/}
    [ -f "$case/input" ] || continue
    name=$(basename "$case")
    ncase=$((ncase + 1))
    work="$scratch/$name"
    mkdir -p "$work"
    cp -R "$case" "$work/run"

    "${PYTHON:-python3}" "$here/tarnel_oracle.py" "$work/run" > "$work/oracle.log" 2> "$work/oracle.err"
    orc=$?
    (cd "$work/run" && timeout "$limit" "$tarnel" > "$work/tarnel.log" 2> "$work/tarnel.err")
    trc=$?

    # 0: a completed run; 3: completed, but not finite; 1: rejected input,
    # where only the status counts.
    if [ $orc -ne 0 ] && [ $orc -ne 1 ] && [ $orc -ne 3 ]; then
        echo "$name: oracle stopped (status $orc): $(head -n 1 "$work/oracle.err")"
        ndiff=$((ndiff + 1))
    elif [ $trc -ne $orc ]; then
        echo "$name: different (tarnel exit status $trc, oracle $orc: $(head -n 1 "$work/tarnel.err"))"
        ndiff=$((ndiff + 1))
    elif [ $orc -eq 1 ]; then
        echo "$name: identical (rejected)"
    elif cmp -s "$work/oracle.log" "$work/tarnel.log"; then
        echo "$name: identical"
    else
        line=$(cmp "$work/oracle.log" "$work/tarnel.log" 2>&1 | sed -n 's/.*line \([0-9]*\).*/\1/p')
        echo "$name: different (first difference in line ${line:-?}; diff $work/oracle.log $work/tarnel.log)"
        ndiff=$((ndiff + 1))
    fi
done

[ $ncase -gt 0 ] || exit 2
if [ $ndiff -eq 0 ]; then
    rm -rf "$scratch"
    echo "$ncase cases, all identical"
    exit 0
fi
echo "$ncase cases, $ndiff different; logs in $scratch"
exit 1
