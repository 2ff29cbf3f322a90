#!/usr/bin/env python3
"""Reading speed of an extended XYZ set against the same points in the
five-file layout: extxyz_read_bench.py TARNEL [POINTS] [REPEATS].

Writes POINTS water-dimer-like points (6 atoms, charged) both ways into a
scratch folder, then runs energy-only runs of both, interleaved, REPEATS
times each, and prints the median wall-clock seconds of each and their
ratio. The two logs must be equal.
"""
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

CONTROL = """potential type
morse
first data point
1
last data point
{n}
numcord
9
input file type
xyz
combination rules
T
energy only
T
coulomb
T
numerical derivatives
F
step h
1.0e-3
weighted fit
F
gaussian weight
0.0 1.0
descent step
2.0e-05
max steps
20
convergence limit
1.0e-6
"""
WATER = [("O", 0.0, 0.0, 0.0, -0.834), ("H", 0.9572, 0.0, 0.0, 0.417),
         ("H", -0.2400, 0.9266, 0.0, 0.417)]


def main():
    tarnel = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as tmp:
        five = os.path.join(tmp, "five")
        data = os.path.join(tmp, "x")
        os.makedirs(five)
        os.makedirs(data)
        for d in (five, data):
            with open(os.path.join(d, "input"), "w") as f:
                f.write(CONTROL.format(n=n))
            with open(os.path.join(d, "parameter.txt"), "w") as f:
                f.write("2 2\nO 0.25 3.5 12\nH 0.18 2.9 12\n")
        qm, l1, l2, frames = [], [], [], []
        for k in range(1, n + 1):
            shift = 2.5 + 3.0 * rng.random()
            e = "%.8f" % (-20 + 10 * rng.random())
            atoms = [(s, "%.8f" % x, "%.8f" % y, "%.8f" % z, "%.8f" % q, m)
                     for m in (0, 1) for s, x, y, z, q in
                     [(s, x + m * shift, y, z + m * 0.3 * rng.random(), q)
                      for s, x, y, z, q in WATER]]
            frames.append("6\nProperties=species:S:1:pos:R:3:"
                          "initial_charges:R:1:molecule:I:1 "
                          "interaction_energy=%s pbc=\"F F F\"\n" % e +
                          "".join("%s %s %s %s %s %d\n" % a for a in atoms))
            qm.append(e)
            for m, lst in ((0, l1), (1, l2)):
                name = "m%d-%06d.xyz" % (m + 1, k)
                lst.append(name)
                with open(os.path.join(five, name), "w") as f:
                    f.write("3\nt\n" + "".join(
                        "%s %s %s %s %s\n" % a[:5] for a in atoms
                        if a[5] == m))
        for name, rows in (("QM.txt", qm), ("molfile.txt", l1),
                           ("molfile1.txt", l2)):
            with open(os.path.join(five, name), "w") as f:
                f.write("\n".join(rows) + "\n")
        with open(os.path.join(data, "set.extxyz"), "w") as f:
            f.write("".join(frames))
        times = {"five-file": [], "extxyz": []}
        logs = {}
        for _ in range(repeats):
            for what, cwd, args in (("five-file", five, []),
                                    ("extxyz", data, ["--data",
                                                      "set.extxyz"])):
                start = time.perf_counter()
                r = subprocess.run([tarnel, "-q"] + args, cwd=cwd,
                                   capture_output=True, check=True)
                times[what].append(time.perf_counter() - start)
                logs[what] = r.stdout
        same = logs["five-file"] == logs["extxyz"]
        a, b = (statistics.median(times[w]) for w in ("five-file", "extxyz"))
        print("points %d, threads %s: five-file %.3f s, extxyz %.3f s "
              "(median of %d interleaved), ratio %.2f, logs equal: %s" %
              (n, os.environ.get("TARNEL_THREADS", "all"), a, b, repeats,
               a / b, same))


if __name__ == "__main__":
    main()
