#!/usr/bin/env python3
"""Analytic passes of small molecules and whole-run scaling, against an
earlier build, side by side in one run.

scaling_bench.py NEW [--before BIN] [--repeat R] [--work DIR] [--whole-only]

NEW and BIN (default /work/before/tarnel) are tarnel binaries. Generates with
gen_bench.py analytic fits of 20,000 points at 5 and 20 atoms per molecule
and a numerical fit of 2557 points (15 atoms), then runs every binary on
each in turn, R rounds interleaved, and reports medians: seconds per
analytic pass (the difference of fits of maxstep 120 and 20 over their 100
passes, so reading cancels) and the whole numerical run on 1, 8 and 15
threads with its efficiency (speed-up over 1 thread / threads), with the
fastest and slowest round, and the efficiencies once more against the
median of both builds' one-thread runs. Every log must equal the earlier
build's.

The whole run is split in two: the same run with energies only (reading,
set-up, the energies and the log) and the rest, the fit's passes, each
with its efficiency at 8 threads. Last, what the machine itself allows:
eight one-thread runs of NEW started together, against one alone; their
mean time over one alone's is the most that 8 threads can gain over one
on this machine, as a fraction of 8 (the ceiling). --whole-only leaves
out the analytic passes.
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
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


ENERGY_ONLY = "input.energy-only"


def energy_only_control(case):
    """The case's control file with energies only, beside it."""
    path = os.path.join(case, ENERGY_ONLY)
    if not os.path.exists(path):
        lines = open(os.path.join(case, "input")).read().split("\n")
        at = lines.index("energy only")
        lines[at + 1] = "T"
        with open(path, "w") as f:
            f.write("\n".join(lines))
    return ENERGY_ONLY


def timed(binary, case, threads, *extra):
    start = time.perf_counter()
    p = subprocess.run([binary, "-j", str(threads), *extra], cwd=case,
                       capture_output=True, check=False)
    return time.perf_counter() - start, p.stdout


def together(binary, case, runs=8):
    """Mean seconds of `runs` one-thread runs started at once."""
    seconds = [0.0] * runs

    def one(i):
        seconds[i] = timed(binary, case, 1)[0]
    workers = [threading.Thread(target=one, args=(i,)) for i in range(runs)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return statistics.mean(seconds)


def spread(values):
    return f"[{min(values):.3f}-{max(values):.3f}]"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("new")
    ap.add_argument("--before", default="/work/before/tarnel")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--work", default=os.path.join("build", "scaling-bench"))
    ap.add_argument("--whole-only", action="store_true")
    args = ap.parse_args()
    binaries = {"before": args.before, "after": os.path.abspath(args.new)}
    os.makedirs(args.work, exist_ok=True)
    passes = {} if args.whole_only else {
        a: [make(args.work, f"analytic{a}-{m}", 20000, a, "analytic", m)
            for m in (20, 120)] for a in (5, 20)}
    whole = make(args.work, "numerical2557", 2557, 15, "numerical", 60)
    energies = ("--control", energy_only_control(whole))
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
            for threads in (1, 8):
                t, log = timed(binary, whole, threads, *energies)
                times.setdefault((name, "energies", threads), []).append(t)
                logs[(name, "energies", threads)] = log
        times.setdefault("together", []).append(together(binaries["after"], whole))
    med = {k: statistics.median(v) for k, v in times.items()}
    same = all(log == logs[("before",) + k[1:]] for k, log in logs.items())
    same = same and all(logs[k] for k in logs)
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
                 f"{spread(times[(name, 'whole', t)])} "
                 f"({one / med[(name, 'whole', t)] / t * 100:.0f} %)"
                 for t in (1, 8, 15)]
        print(f"numerical 2557-point whole run, {name}: " + ", ".join(cells))
        rest = {t: med[(name, "energies", t)] for t in (1, 8)}
        fit = {t: med[(name, "whole", t)] - rest[t] for t in (1, 8)}
        print(f"  energies only {rest[1]:.4f} s on 1, {rest[8]:.4f} s on 8 "
              f"({rest[1] / rest[8] / 8 * 100:.0f} %); the fit's passes "
              f"{fit[1]:.3f} s on 1, {fit[8]:.3f} s on 8 "
              f"({fit[1] / fit[8] / 8 * 100:.0f} %)")
    # One thread does the same work in both builds: against the median of
    # both builds' one-thread runs, the efficiencies do not carry the noise
    # of two separate one-thread medians.
    pooled = statistics.median(times[("before", "whole", 1)] +
                               times[("after", "whole", 1)])
    print(f"against both builds' 1-thread median {pooled:.3f} s: " + ", ".join(
        f"{name} {pooled / med[(name, 'whole', 8)] / 8 * 100:.0f} % on 8, "
        f"{pooled / med[(name, 'whole', 15)] / 15 * 100:.0f} % on 15"
        for name in binaries))
    alone, at_once = med[("after", "whole", 1)], med["together"]
    print(f"ceiling: 8 one-thread runs at once take {at_once:.3f} s each "
          f"{spread(times['together'])}, one alone {alone:.3f} s: at most "
          f"{alone / at_once * 100:.0f} % efficiency at 8 threads here now")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
