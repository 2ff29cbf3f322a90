"""A fit through the Python module against the program on S66x8.

    PYTHONPATH=build/default/python python3 bench/python_fit_bench.py \
        build/default/tarnel examples/s66x8 [RUNS]

Interleaves RUNS runs of each (default 11) and prints the medians: the
program's wall time (a whole run: reading and fit), and in the module
read_set plus fit timed inside Python, for the descent and least squares.
"""
import os
import statistics
import subprocess
import sys
import time

import tarnel

program, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 11
for optimizer in ("descent", "least-squares"):
    cli, module = [], []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run([program, "--quiet", "--optimizer", optimizer],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)
        cli.append(time.perf_counter() - t)
        t = time.perf_counter()
        s = tarnel.read_set(folder)
        tarnel.fit(s.model(), s, optimizer=optimizer)
        module.append(time.perf_counter() - t)
    c, m = statistics.median(cli), statistics.median(module)
    print(f"{optimizer:14} program {c * 1e3:8.1f} ms   module {m * 1e3:8.1f} ms"
          f"   module/program {m / c:.3f}")
