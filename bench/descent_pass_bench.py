#!/usr/bin/env python3
"""Seconds per descent pass on 1 and on N threads, for one or more builds:
descent_pass_bench.py CASE BIN [BIN ...] [--threads 1 15] [--repeat 3]

CASE is a fitting case of gen_bench.py (--run analytic). Its control file
is copied twice beside it with maxstep 20 and 220; every build runs both
on each thread count, R rounds interleaved, and a pass is the difference
of the two runs' medians over the 200 passes between them, so that
reading and writing cancel. Both logs of every build must be equal to the
first build's. Prints seconds per pass and the speed-up over one thread.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def control_with_maxstep(case, maxstep):
    with open(os.path.join(case, "input")) as f:
        lines = f.read().split("\n")
    at = next(n for n, l in enumerate(lines) if l.strip() == "maxstep") + 1
    lines[at] = str(maxstep)
    name = f"input.maxstep{maxstep}"
    with open(os.path.join(case, name), "w") as f:
        f.write("\n".join(lines))
    return name


def timed(binary, case, control, threads):
    start = time.perf_counter()
    p = subprocess.run([binary, "-j", str(threads), "--control", control],
                       cwd=case, capture_output=True)
    return time.perf_counter() - start, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case")
    ap.add_argument("binaries", nargs="+")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    args.binaries = [os.path.abspath(b) for b in args.binaries]
    short, long = (control_with_maxstep(args.case, m) for m in (20, 220))
    times = {}
    logs = {}
    for _ in range(args.repeat):
        for threads in args.threads:
            for b in args.binaries:
                for control in (short, long):
                    t, log = timed(b, args.case, control, threads)
                    times.setdefault((b, threads, control), []).append(t)
                    logs.setdefault(control, log)
                    if log != logs[control]:
                        sys.exit(f"{b} -j {threads} --control {control}: "
                                 "the log differs from the first build's")
    for b in args.binaries:
        per_pass = {}
        for threads in args.threads:
            per_pass[threads] = (statistics.median(times[b, threads, long]) -
                                 statistics.median(times[b, threads, short])
                                 ) / 200
        one = per_pass.get(1)
        for threads, s in per_pass.items():
            ratio = f", {one / s:.1f}x one thread" if one and threads != 1 \
                else ""
            print(f"{b} -j {threads}: {s * 1e3:.2f} ms per pass{ratio}")


if __name__ == "__main__":
    main()
