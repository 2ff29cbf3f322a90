#!/usr/bin/env python3
"""Reading speed and memory per point against an earlier build, side by
side in one run:

reading_bench.py BEFORE AFTER [--points N ...] [--atoms A] [--threads T ...]
                 [--repeat R] [--work DIR]

Writes energy-only cases with gen_bench.py (mol layout, combination rules,
geometry in folders of 1000 files; kept in DIR for the next run) and runs
both builds on each, interleaved, R times per thread count. Reports per
build and thread count the median reading time, the median run time and
the peak resident memory, and per point count the bytes per point and per
stored distance: (peak - peak at 1000 points) / points, and that over the
distances a point stores (A * A: every atom pair takes one entry).

Reading time is the time to the first byte of the log: the log is written
in blocks of 64 KiB, and without weights the first block fills only after
the data points are read, with the energy table. Every log must be
byte-identical between the builds.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def case(work, points, atoms):
    d = os.path.join(work, "read-%d-%d" % (points, atoms))
    if not os.path.exists(os.path.join(d, "input")):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_bench.py"), d,
                        "--points", str(points), "--atoms", str(atoms),
                        "--run", "energy", "--numcord", str(atoms * atoms),
                        "--per-folder", "1000"], check=True)
    return d


def run(binary, cwd, threads):
    """(seconds to the first log byte, seconds in all, peak kB, log)."""
    with tempfile.NamedTemporaryFile() as t:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", t.name,
                              binary, "-q", "-j", str(threads)], cwd=cwd,
                             stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        first = p.stdout.read(1)
        read = time.perf_counter() - start
        log = first + p.stdout.read()
        p.wait()
        total = time.perf_counter() - start
        return read, total, int(open(t.name).read().split()[-1]), log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--points", type=int, nargs="+", default=[100000])
    ap.add_argument("--atoms", type=int, default=5)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(),
                                                   "tarnel-reading-bench"))
    a = ap.parse_args()
    builds = [("before", os.path.abspath(a.before)),
              ("after", os.path.abspath(a.after))]
    small = case(a.work, 1000, a.atoms)
    base = {name: run(b, small, 1)[2] for name, b in builds}
    print("%9s %7s %3s %9s %9s %9s %9s %9s" % (
        "points", "build", "-j", "read s", "run s", "peak MB", "B/point",
        "B/dist"))
    same = True
    for n in a.points:
        d = case(a.work, n, a.atoms)
        res = {}
        logs = {}
        for _ in range(a.repeat):
            for t in a.threads:
                for name, b in builds:
                    r = run(b, d, t)
                    res.setdefault((name, t), []).append(r[:3])
                    logs.setdefault(t, {})[name] = r[3]
        for t in a.threads:
            same = same and logs[t]["before"] == logs[t]["after"]
        for name, _ in builds:
            for t in a.threads:
                rs = res[(name, t)]
                read = statistics.median(x[0] for x in rs)
                total = statistics.median(x[1] for x in rs)
                peak = statistics.median(x[2] for x in rs)
                per_point = (peak - base[name]) * 1024.0 / n
                print("%9d %7s %3d %9.3f %9.3f %9.1f %9.0f %9.2f" % (
                    n, name, t, read, total, peak / 1024.0, per_point,
                    per_point / (a.atoms * a.atoms)))
        for name, _ in builds:
            one = statistics.median(x[0] for x in res[(name, a.threads[0])])
            for t in a.threads[1:]:
                many = statistics.median(x[0] for x in res[(name, t)])
                print("%9d %7s reading -j%d over -j%d: %.2fx" % (
                    n, name, t, a.threads[0], one / many))
    print("logs identical" if same else "LOGS DIFFER")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
