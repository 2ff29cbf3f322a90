#!/usr/bin/env python3
"""thread_memory_test.py TARNEL: many threads asked for under an
address-space limit that holds the run (about 30 MB) but not the threads'
stacks and arenas: the run starts only the threads the memory and the work
have room for, says so once when memory is what limits, and completes with
the log it writes on one thread."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CASE = os.path.join(HERE, "cases", "s66x8-analytic-fit")


def limited(kb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return apply


def main():
    tarnel = os.path.abspath(sys.argv[1])
    with open(os.path.join(CASE, "expected.log"), "rb") as f:
        expected = f.read()
    with open(os.path.join(CASE, "data.dir")) as f:
        data = os.path.join(ROOT, f.read().split()[0])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(data, work, dirs_exist_ok=True)
        shutil.copy(os.path.join(CASE, "input"), work)
        # (limit in kB, threads asked for, whether memory caps them)
        for kb, threads, capped in ((300000, 64, True),
                                    (2000000, 4096, True),
                                    (2000000, 8, False)):
            p = subprocess.run([tarnel, "-j", str(threads)], cwd=work,
                               capture_output=True, timeout=300,
                               preexec_fn=limited(kb))
            err = p.stderr.decode(errors="replace").splitlines()
            what = f"{kb} kB, -j {threads}"
            print(f"{what}: exit {p.returncode}; {' | '.join(err)}")
            warnings = [l for l in err if l.startswith("tarnel: warning:")
                        and "threads" in l]
            if p.returncode != 0 or p.stdout != expected:
                failures.append(f"{what}: exit {p.returncode}, log "
                                f"{'same' if p.stdout == expected else 'differs'}")
            if len(warnings) != (1 if capped else 0) or len(err) != len(warnings):
                failures.append(f"{what}: standard error {err}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
