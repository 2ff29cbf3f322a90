#!/usr/bin/env python3
"""Analytic passes of small molecules and whole-run scaling, against an
earlier build, side by side in one run.

scaling_bench.py NEW [--before BIN] [--repeat R] [--work DIR]

NEW and BIN (default /work/before/tarnel) are tarnel binaries. Generates with
gen_bench.py analytic fits of 20,000 points at 5 and 20 atoms per molecule
and a numerical fit of 2557 points (15 atoms), then runs every binary on
each in turn, R rounds interleaved, and reports medians: seconds per
analytic pass (the difference of fits of maxstep 120 and 20 over their 100
passes, so reading cancels) and the whole numerical run on 1, 8 and 15
threads with its efficiency (speed-up over 1 thread / threads). Every log
must equal the earlier build's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make(work, name, points, atoms, run, maxstep):
    out = os.path.join(work, name)
    if not os.path.isdir(out):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_bench.py"), out,
                        "--points", str(points), "--atoms", str(atoms),
                        "--run", run, "--maxstep", str(maxstep)], check=True,
                       stdout=subprocess.DEVNULL)
    return out


def timed(binary, case, threads):
    start = time.perf_counter()
    p = subprocess.run([binary, "-j", str(threads)], cwd=case,
                       capture_output=True, check=False)
    return time.perf_counter() - start, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("--before", default="/work/before/tarnel")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--work", default=os.path.join("build", "scaling-bench"))
    args = ap.parse_args()
    binaries = {"before": args.before, "after": os.path.abspath(args.new)}
    os.makedirs(args.work, exist_ok=True)
    passes = {a: [make(args.work, f"analytic{a}-{m}", 20000, a, "analytic", m)
                  for m in (20, 120)] for a in (5, 20)}
    whole = make(args.work, "numerical2557", 2557, 15, "numerical", 60)
    times, logs = {}, {}
    for _ in range(args.repeat):
        for name, binary in binaries.items():
            for atoms, cases in passes.items():
                for m, case in zip((20, 120), cases):
                    t, log = timed(binary, case, 1)
                    times.setdefault((name, atoms, m), []).append(t)
                    logs[(name, atoms, m)] = log
            for threads in (1, 8, 15):
                t, log = timed(binary, whole, threads)
                times.setdefault((name, "whole", threads), []).append(t)
                logs[(name, "whole", threads)] = log
    med = {k: statistics.median(v) for k, v in times.items()}
    same = all(log == logs[("before",) + k[1:]] for k, log in logs.items())
    print(f"medians of {args.repeat} interleaved rounds; logs identical: {same}")
    for atoms in passes:
        per = {n: (med[(n, atoms, 120)] - med[(n, atoms, 20)]) / 100
               for n in binaries}
        print(f"analytic pass, {atoms:2d} atoms, 1 thread: before "
              f"{per['before'] * 1e3:.2f} ms, after {per['after'] * 1e3:.2f} ms,"
              f" {per['before'] / per['after']:.2f}x")
    for name in binaries:
        one = med[(name, "whole", 1)]
        cells = [f"{t} threads {med[(name, 'whole', t)]:.3f} s "
                 f"({one / med[(name, 'whole', t)] / t * 100:.0f} %)"
                 for t in (1, 8, 15)]
        print(f"numerical 2557-point whole run, {name}: " + ", ".join(cells))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
