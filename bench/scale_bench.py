#!/usr/bin/env python3
"""Side-by-side timing of builds on large cases, interleaved:

scale_bench.py --case NAME=DIR[:ARGS] ... --build LABEL=TARNEL ...
               [--threads T ...] [--repeat R]

Runs every build on every case and thread count R times, in turn (build,
then case, then thread count innermost within a round, so that a change in
the machine's load hits all of them alike), and prints per case, build and
thread count the median wall-clock seconds, the median time to the first
byte of the log (the reading, for a run whose first log block fills only
after the points are read; the log goes to a file, as in a user's
`tarnel > run.log`), the largest peak resident memory and the ratios
1-thread / T-thread. ARGS are extra arguments, blank-separated
(say --data data.xyz). The logs of one case must be byte-identical over
builds and thread counts; a difference is reported and ends the bench
with status 1. The machine's load (uptime) is printed before and after.
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(tarnel, case_dir, args, threads):
    """(wall seconds, seconds to the first log byte, peak KiB, log digest)."""
    # The log goes to a file, as a user's run > run.log would: read through
    # a pipe, this script's reading would take a core from the run. The
    # first byte is watched for in the file's size.
    # The peak from /usr/bin/time: a forked child's own high-water mark
    # starts at this script's.
    with tempfile.NamedTemporaryFile("r") as peak, \
            tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                              tarnel, "-q", "-j", str(threads)] + args,
                             cwd=case_dir, stdout=out,
                             stderr=subprocess.DEVNULL)
        first_at = None
        while p.poll() is None:
            if first_at is None and os.fstat(out.fileno()).st_size > 0:
                first_at = time.perf_counter() - start
            time.sleep(0.0005)
        wall = time.perf_counter() - start
        if first_at is None:
            first_at = wall
        if p.returncode != 0:
            sys.exit("%s failed in %s (status %d)" % (tarnel, case_dir,
                                                      p.returncode))
        out.seek(0)
        digest = hashlib.sha256()
        for chunk in iter(lambda: out.read(1 << 24), b""):
            digest.update(chunk)
        return wall, first_at, int(peak.read().split()[-1]), digest.digest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", action="append", required=True)
    ap.add_argument("--build", action="append", required=True)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    cases = []
    for c in a.case:
        name, rest = c.split("=", 1)
        d, _, extra = rest.partition(":")
        cases.append((name, d, extra.split()))
    builds = [b.split("=", 1) for b in a.build]
    print("load before:", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    res = {}
    logs = {}
    bad = False
    for _ in range(a.repeat):
        for name, d, extra in cases:
            for label, tarnel in builds:
                for t in a.threads:
                    wall, first, peak, log = run(tarnel, d, extra, t)
                    r = res.setdefault((name, label, t), [[], [], []])
                    r[0].append(wall)
                    r[1].append(first)
                    r[2].append(peak)
                    if logs.setdefault(name, log) != log:
                        print("LOG DIFFERS: %s %s -j %d" % (name, label, t))
                        bad = True
    print("load after: ", subprocess.run(["uptime"], capture_output=True,
                                         text=True).stdout.strip())
    print("%-10s %-8s %4s %9s %9s %10s %8s" %
          ("case", "build", "thr", "run s", "read s", "peak MiB", "1/T"))
    for name, _, _ in cases:
        for label, _ in builds:
            one = None
            for t in a.threads:
                walls, firsts, peaks = res[(name, label, t)]
                w = statistics.median(walls)
                if t == 1:
                    one = w
                print("%-10s %-8s %4d %9.3f %9.3f %10.1f %8s" %
                      (name, label, t, w, statistics.median(firsts),
                       max(peaks) / 1024,
                       "%.2f" % (one / w) if one else "-"))
    print("medians of %d interleaved runs each" % a.repeat)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
