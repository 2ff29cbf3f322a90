#!/usr/bin/env python3
"""thread_limit_test.py TARNEL: with too little address space for all the
threads asked for, tarnel must neither hang nor abort: it says at most once
that it goes on with fewer threads (none when the work needs no more than
start), and either writes the same log as with one thread or stops with its
out-of-memory message."""
import os
import resource
import subprocess
import sys
import tempfile

import tarnel_testlib as lib

CASE = "morse-analytic-comb-mol-weighted-coulomb"


def limited(kb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return apply


def main():
    lib.take_arguments()
    expected = lib.expected(CASE)
    # The case's own warnings, which come whatever the threads.
    own_warnings = lib.expected_stderr(CASE).decode().splitlines()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        work = lib.case_copy(CASE, tmp)
        # Each thread's stack takes 8 MiB of address space: 64 do not fit.
        for kb in (40000, 100000, 250000):
            try:
                p = subprocess.run([lib.TARNEL, "-j", "64"], cwd=work,
                                   capture_output=True, timeout=120,
                                   preexec_fn=limited(kb))
            except subprocess.TimeoutExpired:
                failures.append(f"{kb} kB: no end within 120 s")
                continue
            err = p.stderr.decode(errors="replace").splitlines()
            warnings = [l for l in err if l.startswith("tarnel: warning:")
                        and "threads" in l]
            rest = [l for l in err if l not in warnings]
            if p.returncode < 0:
                failures.append(f"{kb} kB: killed by signal {-p.returncode}")
            elif len(warnings) > 1:
                failures.append(f"{kb} kB: expected one warning about threads, "
                                f"got {err}")
            elif p.returncode == 0:
                # The case's warnings as without a limit: its file holds
                # the first line of them.
                if p.stdout != expected or rest[:1] != own_warnings[:1] or \
                        not all(l.startswith("tarnel: warning:") for l in rest):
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
