#!/usr/bin/env python3
"""Ten million points on one machine: a least-squares fit of an extended
XYZ set (5 atoms per molecule, morse, combination rules), on 1 and 15
threads:

big_bench.py TARNEL [--points N] [--threads T ...] [--work DIR] [--keep]

Writes the case with gen_bench.py --extxyz into DIR (default ./big-N; some
4.5 GB at 10^7 points; deleted afterwards unless --keep), then per thread
count runs the fit twice: to one iteration (--max-iterations 1) and to
convergence. Reports per thread count the wall-clock seconds
of the whole fit, its passes (its log's Nitera, the updates, and one), the
seconds per iteration (the difference of the two runs over the difference
of their passes), the reading and setting up (the one-iteration run less
its passes) and the peak
resident memory (from /usr/bin/time), and the machine's load (uptime)
before and after. The two fits' logs must equal across thread counts.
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
        passes = 0
        with open(os.path.join(d, "fit.log"), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 24), b""):
                digest.update(chunk)
                # The updates, after the energy table: one pass more.
                at = chunk.find(b" Nitera=")
                if at >= 0:
                    passes = int(chunk[at + 8:chunk.index(b"\n", at)]) + 1
        return (wall, int(peak.read().split()[-1]) / 1024.0, passes,
                digest.hexdigest())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("--points", type=int, default=10 ** 7)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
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
    rows, logs = [], set()
    for t in a.threads:
        one, peak1, p1, _ = fit(tarnel, d, t, ["--max-iterations", "1"])
        whole, peak, passes, log = fit(tarnel, d, t, [])
        logs.add(log)
        per = (whole - one) / max(passes - p1, 1)
        rows.append((t, one - p1 * per, per, passes, whole, max(peak, peak1)))
    print("load after: ", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    print("%d points, 5 atoms per molecule, morse, combination rules" %
          a.points)
    print("%7s %12s %10s %6s %9s %10s" % ("threads", "read+setup s",
                                          "s/iter", "passes", "fit s",
                                          "peak MiB"))
    for t, read, per, updates, whole, peak in rows:
        print("%7d %12.2f %10.3f %6d %9.2f %10.1f" %
              (t, read, per, updates, whole, peak))
    print("logs equal over thread counts:", len(logs) == 1)
    if not a.keep and a.work is None:
        shutil.rmtree(d)
    sys.exit(0 if len(logs) == 1 else 1)


if __name__ == "__main__":
    main()
