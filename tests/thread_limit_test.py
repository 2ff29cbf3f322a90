#!/usr/bin/env python3
"""thread_limit_test.py TARNEL: with too little address space for all the
threads asked for, tarnel must neither hang nor abort: it says once that it
goes on with fewer threads, and either writes the same log as with one
thread or stops with its out-of-memory message."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

CASE = "morse-analytic-comb-mol-weighted-coulomb"
HERE = os.path.dirname(os.path.abspath(__file__))


def limited(kb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return apply


def main():
    tarnel = os.path.abspath(sys.argv[1])
    with open(os.path.join(HERE, "cases", CASE, "expected.log"), "rb") as f:
        expected = f.read()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, CASE)
        shutil.copytree(os.path.join(HERE, "cases", CASE), work,
                        ignore=shutil.ignore_patterns("expected.*"))
        # Each thread's stack takes 8 MiB of address space: 64 do not fit.
        for kb in (40000, 100000, 250000):
            try:
                p = subprocess.run([tarnel, "-j", "64"], cwd=work,
                                   capture_output=True, timeout=120,
                                   preexec_fn=limited(kb))
            except subprocess.TimeoutExpired:
                failures.append(f"{kb} kB: no end within 120 s")
                continue
            err = p.stderr.decode(errors="replace").splitlines()
            warnings = [l for l in err if l.startswith("tarnel: warning:")]
            if p.returncode < 0:
                failures.append(f"{kb} kB: killed by signal {-p.returncode}")
            elif len(warnings) != 1 or "threads" not in warnings[0]:
                failures.append(f"{kb} kB: expected one warning about threads, "
                                f"got {err}")
            elif p.returncode == 0:
                if p.stdout != expected or len(err) != 1:
                    failures.append(f"{kb} kB: log or standard error differ")
            elif p.returncode != 2 or err[-1] != (
                    "tarnel: Allocation would exceed memory limit"):
                failures.append(f"{kb} kB: exit {p.returncode}, {err}")
            print(f"{kb} kB: exit {p.returncode}; {' | '.join(err)}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
