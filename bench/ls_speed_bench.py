#!/usr/bin/env python3
"""Least-squares iterations against analytic descent passes, and peak
memory with and without least squares, against an earlier build, side by
side in one run.

ls_speed_bench.py NEW CASE [CASE...] [--before BIN] [--repeat R]
                  [--threads 1,15]

NEW and BIN (default /work/before/tarnel) are tarnel binaries; each CASE is
a directory made by gen_bench.py (analytic fit). Every binary runs every
case on each thread count, R rounds interleaved: energies only, the
descent at maxstep 20 and 40, and --optimizer least-squares at maxstep 20
(control files written beside the case's as input.ls-bench-*). Reported
are medians: seconds per descent pass (the difference of the two descents
over their 20 passes, so reading cancels), seconds per least-squares
iteration (the least-squares run less the energies-only run, over its
iterations: an upper bound, since it includes the fit's fixed work, the
start's and the final pass and the uncertainty), their ratio, and the peak
resident memory of the descent and the least-squares runs at maxstep 20
with the least-squares extra per point.
"""
import argparse
import os
import re
import statistics
import subprocess
import time

# name: (maxstep, energies only, least squares)
RUNS = {"energy": (20, True, False), "descent20": (20, False, False),
        "descent40": (40, False, False), "ls20": (20, False, True)}


def control(case, name, maxstep, energy):
    """The case's control file with maxstep and energies only replaced,
    written beside it."""
    with open(os.path.join(case, "input")) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("max"):
            lines[i + 1] = str(maxstep)
        if line.startswith("energy only"):
            lines[i + 1] = "T" if energy else "F"
    path = f"input.ls-bench-{name}"
    with open(os.path.join(case, path), "w") as f:
        f.write("\n".join(lines))
    return path


def points(case):
    with open(os.path.join(case, "input")) as f:
        lines = f.read().split("\n")
    first = int(lines[lines.index(next(l for l in lines
                                       if l.startswith("number of the first")
                                       or l.startswith("first data"))) + 1])
    last = int(lines[lines.index(next(l for l in lines
                                      if l.startswith("number of the last")
                                      or l.startswith("last data"))) + 1])
    return last - first + 1


def run(binary, case, name, threads, least_squares):
    args = [binary, "-q", "-j", str(threads), "--control", name]
    if least_squares:
        args += ["--optimizer", "least-squares"]
    start = time.perf_counter()
    p = subprocess.Popen(args, cwd=case, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{binary} failed in {case} ({status})")
    nitera = int(re.search(rb"Nitera=\s*(\d+)", out).group(1))
    return elapsed, nitera, usage.ru_maxrss * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("cases", nargs="+")
    ap.add_argument("--before", default="/work/before/tarnel")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", default="1,15")
    args = ap.parse_args()
    binaries = {"before": args.before, "after": os.path.abspath(args.new)}
    threads = [int(t) for t in args.threads.split(",")]
    names = {c: {r: control(c, r, m, e) for r, (m, e, _) in RUNS.items()}
             for c in args.cases}
    seen = {}
    for _ in range(args.repeat):
        for case in args.cases:
            for t in threads:
                for r, (_, _, ls) in RUNS.items():
                    for b, binary in binaries.items():
                        seen.setdefault((case, t, r, b), []).append(
                            run(binary, case, names[case][r], t, ls))
    print(f"medians of {args.repeat} interleaved rounds")
    for case in args.cases:
        n = points(case)
        for t in threads:
            for b in binaries:
                def med(r, i):
                    return statistics.median(x[i] for x in seen[(case, t, r, b)])
                its = seen[(case, t, "ls20", b)][0][1]
                passes = (seen[(case, t, "descent40", b)][0][1] -
                          seen[(case, t, "descent20", b)][0][1])
                desc = (med("descent40", 0) - med("descent20", 0)) / passes
                ls = (med("ls20", 0) - med("energy", 0)) / its
                print(f"{os.path.basename(case)} ({n} points), {t:2d} threads, "
                      f"{b:6s}: descent pass {desc:.4f} s, least-squares "
                      f"iteration {ls:.4f} s ({ls / desc:.2f}x, {its} "
                      f"iterations); peak {med('descent20', 2) / 2**20:.0f} MiB "
                      f"descent, {med('ls20', 2) / 2**20:.0f} MiB least squares "
                      f"(+{(med('ls20', 2) - med('descent20', 2)) / n:.0f} B "
                      f"per point)")


if __name__ == "__main__":
    main()
