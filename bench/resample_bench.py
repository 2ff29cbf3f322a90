#!/usr/bin/env python3
"""Bootstrap and bounded fits of the least-squares fit on S66x8:
resample_bench.py TARNEL [--samples 1000] [--points 302] [--threads 1,15]
[--repeats 1]

Times `--bootstrap N` on the first POINTS points of S66x8 at each thread
count (median wall time of the repeats) and checks that the results
files' bootstrap blocks are identical; then counts the iterations of the
morse fit of all 528 points (one start, with and without priors) with and
without a ranges file that holds two parameters on bounds (C r at most
4.0, N a at most 20).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import sets_test  # noqa: E402

sets_test.S66 = S66


def run(tarnel, d, args, threads=None):
    env = dict(os.environ)
    if threads:
        env["TARNEL_THREADS"] = str(threads)
    out = os.path.join(d, "r.json")
    start = time.perf_counter()
    subprocess.run([tarnel, "-q", "--optimizer", "least-squares", "--json",
                    out] + args, cwd=d, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    with open(out) as f:
        return took, json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("--samples", type=int, default=1000)
    ap.add_argument("--points", type=int, default=302)
    ap.add_argument("--threads", default="1,15")
    ap.add_argument("--repeats", type=int, default=1)
    a = ap.parse_args()
    tarnel = os.path.abspath(a.tarnel)
    tmp = tempfile.mkdtemp(prefix="tarnel-resample-bench-")
    try:
        d = sets_test.select(os.path.join(tmp, "p"), range(1, a.points + 1))
        blocks, times = [], {}
        for t in [int(v) for v in a.threads.split(",")]:
            ts = []
            for _ in range(a.repeats):
                took, j = run(tarnel, d, ["--bootstrap", str(a.samples)], t)
                ts.append(took)
            times[t] = statistics.median(ts)
            blocks.append(j["bootstrap"])
        first = min(times)
        print("--bootstrap %d on %d points: %s; identical: %s" %
              (a.samples, a.points,
               ", ".join("%d threads %.2f s (%.1fx)" %
                         (t, s, times[first] / s) for t, s in times.items()),
               all(b == blocks[0] for b in blocks)))
        with open(os.path.join(tmp, "bounds"), "w") as f:
            f.write("C r 0.5 4.0\nN a 1 20\n")
        whole = sets_test.select(os.path.join(tmp, "all"), range(1, 529))
        for prior in ([], ["--prior", "none"]):
            its = []
            for bounds in ([], ["--bounds", os.path.join(tmp, "bounds")]):
                _, j = run(tarnel, whole, ["--starts", "1"] + prior + bounds)
                ls = j["fit"]["least_squares"]
                its.append((ls["iterations"], ls["at_bound"], j["fit"]["end"]))
            print("iterations%s: %d without bounds, %d with %s (%.2fx); %s, %s"
                  % (" without priors" if prior else " with priors",
                     its[0][0], its[1][0], "+".join(its[1][1]),
                     its[1][0] / its[0][0], its[0][2], its[1][2]))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
