#!/usr/bin/env python3
"""Ten million points on one machine: a least-squares fit of an extended
XYZ set (5 atoms per molecule, morse, combination rules), on 1 and 15
threads:

big_bench.py TARNEL [--points N] [--threads T ...] [--whole T ...]
             [--iterations K] [--work DIR] [--keep]

Writes the case with gen_bench.py --extxyz into DIR (default ./big-N; some
4.5 GB at 10^7 points; deleted afterwards unless --keep), then per thread
count runs one start (--starts 1) to 1 and to K iterations (default 3),
both writing the results file, whose number of evaluations gives their
passes: a pass costs the difference of the two runs over the difference
of their passes, and the reading and setting up is a third run to one
iteration (without the results file) less its passes. With --whole T the default
fit (every start, to convergence) runs on those thread counts too (on one
thread it takes some 20 minutes). Reports the seconds of each, the peak
resident memory (from /usr/bin/time) and the machine's load (uptime)
before and after. The file is read once first, so that every run finds it
in the page cache. Each kind of fit's log must be the same on every thread
count.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def fit(tarnel, d, threads, extra, count=False):
    """(wall seconds, peak MiB, log digest, passes or None). With `count`
    the results file is written too and its number of evaluations (passes)
    read from its end."""
    # In memory, not on the disk: written there, it pushed the data file out
    # of the page cache.
    results = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else d,
                           "tarnel-big-bench.json")
    with tempfile.NamedTemporaryFile("r") as peak:
        # The log to a file: at 10^7 points it is some gigabytes.
        with open(os.path.join(d, "fit.log"), "wb") as out:
            start = time.perf_counter()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                                tarnel, "-q", "-j", str(threads), "--data",
                                "data.xyz", "--optimizer", "least-squares"]
                               + extra + (["--json", results] if count else []),
                               cwd=d, stdout=out, stderr=subprocess.DEVNULL)
            wall = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit("the fit failed on %d threads (status %d)" %
                     (threads, r.returncode))
        digest = hashlib.sha256()
        with open(os.path.join(d, "fit.log"), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 24), b""):
                digest.update(chunk)
        passes = None
        if count:
            # The fit's record comes after the per-point tables.
            with open(results, "rb") as f:
                f.seek(max(0, os.path.getsize(results) - (4 << 20)))
                tail = f.read()
            passes = int(re.search(rb'"jacobian_evaluations": *(\d+)',
                                   tail).group(1))
            os.remove(results)
        return (wall, int(peak.read().split()[-1]) / 1024.0,
                digest.hexdigest(), passes)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("--points", type=int, default=10 ** 7)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--whole", type=int, nargs="+", default=[])
    ap.add_argument("--iterations", type=int, default=3)
    a = ap.parse_args()
    tarnel = os.path.abspath(a.tarnel)
    d = a.work or os.path.abspath("big-%d" % a.points)
    if not os.path.exists(os.path.join(d, "data.xyz")):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_bench.py"), d,
                        "--points", str(a.points), "--atoms", "5",
                        "--run", "analytic", "--numcord", "25", "--extxyz"],
                       check=True)
    # Read once beforehand, so that every run finds the file in the page
    # cache (a first run from the disk would make its fit seem slower).
    with open(os.path.join(d, "data.xyz"), "rb") as f:
        while f.read(1 << 24):
            pass
    print("load before:", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    rows = []
    # Per kind of fit, the logs of every thread count: one each.
    logs = {"1": set(), "K": set(), "whole": set()}
    for t in a.threads:
        # Both write the results file, whose writing then cancels.
        one, _, log1, n1 = fit(tarnel, d, t, ["--starts", "1",
                                                 "--max-iterations", "1"],
                                   True)
        k = a.iterations
        at_k, _, log_k, n_k = fit(tarnel, d, t,
                                  ["--starts", "1", "--max-iterations",
                                   str(k)], True)
        logs["1"].add(log1)
        logs["K"].add(log_k)
        per = (at_k - one) / (n_k - n1)
        # The peak of runs without the results file, which holds much.
        whole, peak = None, 0.0
        if a.whole and t in a.whole:
            whole, peak_whole, log, _ = fit(tarnel, d, t, [])
            logs["whole"].add(log)
            peak = max(peak, peak_whole)
        # The reading: a one-iteration run without the results file, less
        # its passes.
        plain, peak_plain, log_plain, _ = fit(
            tarnel, d, t, ["--starts", "1", "--max-iterations", "1"])
        logs["1"].add(log_plain)
        peak = max(peak, peak_plain)
        rows.append((t, plain - n1 * per, per, whole, peak))
    print("load after: ", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    print("%d points, 5 atoms per molecule, morse, combination rules" %
          a.points)
    print("%7s %12s %10s %14s %10s" % ("threads", "read+setup s", "s/pass",
                                       "whole fit s", "peak MiB"))
    for t, read, per, whole, peak in rows:
        print("%7d %12.2f %10.3f %14s %10.1f" %
              (t, read, per, "%.2f" % whole if whole else "-", peak))
    same = all(len(kind) <= 1 for kind in logs.values())
    print("logs equal over thread counts:", same)
    if not a.keep and a.work is None:
        shutil.rmtree(d)
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
