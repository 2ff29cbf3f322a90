#!/usr/bin/env python3
"""Compares two builds on every frozen case and on given bench cases:
compare_cases.py BEFORE AFTER [BENCH_CASE ...] [--threads 1 2 7 15].

Runs both in scratch copies of each case of tests/cases (with its data.dir)
and in each bench case (in place: the runs write nothing there), and checks
that standard output, standard error and the exit status are identical at
every thread count. Prints one line per difference and a count.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(binary, cwd, threads):
    p = subprocess.run([binary, "-j", str(threads)], cwd=cwd,
                       capture_output=True)
    return p.stdout, p.stderr, p.returncode


def scratch_copy(case, dst):
    data = os.path.join(case, "data.dir")
    if os.path.exists(data):
        src = os.path.join(ROOT, open(data).read().split()[0])
        shutil.copytree(src, dst, dirs_exist_ok=True)
    shutil.copytree(case, dst, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("expected.*", "data.dir"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("bench", nargs="*")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 7, 15])
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tarnel-compare-")
    cases = sorted(os.path.join(ROOT, "tests", "cases", c)
                   for c in os.listdir(os.path.join(ROOT, "tests", "cases")))
    differ = runs = 0
    try:
        for case in cases + a.bench:
            if case in a.bench:
                cwd = case
            else:
                cwd = os.path.join(tmp, os.path.basename(case))
                scratch_copy(case, cwd)
            for t in a.threads:
                b = run(os.path.abspath(a.before), cwd, t)
                n = run(os.path.abspath(a.after), cwd, t)
                runs += 1
                if b != n:
                    differ += 1
                    what = [w for w, x, y in zip(("log", "stderr", "status"),
                                                 b, n) if x != y]
                    print("differs: %s -j %d: %s" % (case, t, ", ".join(what)))
    finally:
        shutil.rmtree(tmp)
    print("%d runs, %d differ" % (runs, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
