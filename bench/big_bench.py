#!/usr/bin/env python3
"""Ten million points on one machine: a least-squares fit of an extended
XYZ set (5 atoms per molecule, morse, combination rules), on 1 and 15
threads:

big_bench.py TARNEL [--points N] [--threads T ...] [--whole T ...]
             [--work DIR] [--keep]

Writes the case with gen_bench.py --extxyz into DIR (default ./big-N; some
4.5 GB at 10^7 points; deleted afterwards unless --keep), then per thread
count runs one start (--starts 1) to 1 and to 3 iterations: with the
prior's first fit that is 4 and 8 passes, so a pass (an iteration that
takes its step) costs a quarter of their difference, and the reading and
setting up is the first run less its 4 passes. With --whole T the default
fit (every start, to convergence) runs on those thread counts too (on one
thread it takes some 20 minutes). Reports the seconds of each, the peak
resident memory (from /usr/bin/time) and the machine's load (uptime)
before and after. Each kind of fit's log must be the same on every thread
count.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def fit(tarnel, d, threads, extra):
    """(wall seconds, peak MiB, log digest)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        # The log to a file: at 10^7 points it is some gigabytes.
        with open(os.path.join(d, "fit.log"), "wb") as out:
            start = time.perf_counter()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                                tarnel, "-q", "-j", str(threads), "--data",
                                "data.xyz", "--optimizer", "least-squares"]
                               + extra,
                               cwd=d, stdout=out, stderr=subprocess.DEVNULL)
            wall = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit("the fit failed on %d threads (status %d)" %
                     (threads, r.returncode))
        digest = hashlib.sha256()
        with open(os.path.join(d, "fit.log"), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 24), b""):
                digest.update(chunk)
        return wall, int(peak.read().split()[-1]) / 1024.0, digest.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("--points", type=int, default=10 ** 7)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--whole", type=int, nargs="+", default=[])
    a = ap.parse_args()
    tarnel = os.path.abspath(a.tarnel)
    d = a.work or os.path.abspath("big-%d" % a.points)
    if not os.path.exists(os.path.join(d, "data.xyz")):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_bench.py"), d,
                        "--points", str(a.points), "--atoms", "5",
                        "--run", "analytic", "--numcord", "25", "--extxyz"],
                       check=True)
    print("load before:", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    rows = []
    # Per kind of fit, the logs of every thread count: one each.
    logs = {"1": set(), "3": set(), "whole": set()}
    for t in a.threads:
        one, peak1, log1 = fit(tarnel, d, t, ["--starts", "1",
                                             "--max-iterations", "1"])
        three, peak3, log3 = fit(tarnel, d, t, ["--starts", "1",
                                               "--max-iterations", "3"])
        logs["1"].add(log1)
        logs["3"].add(log3)
        per = (three - one) / 4
        whole, peak = None, max(peak1, peak3)
        if a.whole and t in a.whole:
            whole, peak_whole, log = fit(tarnel, d, t, [])
            logs["whole"].add(log)
            peak = max(peak, peak_whole)
        rows.append((t, one - 4 * per, per, whole, peak))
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
