#!/usr/bin/env python3
"""Reading on several threads, black-box: a run over more points than one
block of reading gives the same log, warnings and exit status whatever the
thread count, and of several faulty points the first in point order stops
it, with its own message.
Usage: parallel_reading_test.py TARNEL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TARNEL = None
POINTS = 5000  # more than two blocks of points read between two appends

CONTROL = """potential type
morse
first data point
1
last data point
%d
numcord
10
input file type
mol
combination rules
T
energy only
T
coulomb
T
numerical derivatives
F
h
1e-3
weighted
T
sigma weight
0 1
step
1e-5
maxstep
20
conver
1e-6
""" % POINTS

PARAMETERS = "2 2\nC 0.4 3.8 12.0\nH 0.2 2.9 12.0\n"


def geometry(k):
    """Point k: a C-H pair against a C-H pair, apart by 3 + k/1000."""
    z = 3.0 + k / 1000.0
    # Every seventh point's first molecule is not neutral: a warning.
    q = 0.25 if k % 7 == 0 else 0.2
    return ("4 2 2\npoint %d\n" % k +
            "C 0.0 0.0 0.0 %.2f\nH 0.0 0.0 1.1 -0.2\n" % q +
            "C 0.0 0.0 %.3f 0.2\nH 0.0 0.0 %.3f -0.2\n" % (z, z + 1.1))


def with_xenon(k):
    """Point k, with one xenon atom (two from point 3000 on) in the second
    molecule of every 600th point: a name no entry takes, first met past
    the first blocks; every point neutral."""
    text = geometry(k).replace(" 0.25\n", " 0.20\n", 1)
    if k % 600 != 0:
        return text
    xe = 1 if k < 3000 else 2
    lines = text.splitlines()
    lines[0] = "%d 2 %d" % (4 + xe, 2 + xe)
    lines += ["Xe 0.0 2.0 %.3f 0.0" % (3.0 + n) for n in range(xe)]
    return "\n".join(lines) + "\n"


def make_run(folder, broken=(), geometry=geometry, parameters=PARAMETERS):
    """The run in folder; `broken` maps a point to how its geometry file
    is spoilt: 'missing', 'coincident' or 'word'."""
    broken = dict(broken)
    os.makedirs(os.path.join(folder, "geo"))
    with open(os.path.join(folder, "input"), "w") as f:
        f.write(CONTROL)
    with open(os.path.join(folder, "parameter.txt"), "w") as f:
        f.write(parameters)
    with open(os.path.join(folder, "QM.txt"), "w") as f:
        f.write("".join("%.3f\n" % (-1.0 - k / 10000.0)
                        for k in range(1, POINTS + 1)))
    with open(os.path.join(folder, "molfile.txt"), "w") as f:
        f.write("".join("geo/p%d.mol\n" % k for k in range(1, POINTS + 1)))
    for k in range(1, POINTS + 1):
        how = broken.get(k)
        if how == "missing":
            continue
        text = geometry(k)
        if how == "coincident":
            text = text.replace("C 0.0 0.0 %.3f" % (3.0 + k / 1000.0),
                                "C 0.0 0.0 0.000")
        if how == "word":
            text = text.replace("H 0.0 0.0 1.1", "H 0.0 zero 1.1")
        with open(os.path.join(folder, "geo", "p%d.mol" % k), "w") as f:
            f.write(text)


def run(folder, threads):
    p = subprocess.run([TARNEL, "-q", "-j", str(threads)], cwd=folder,
                       capture_output=True, text=True)
    return p.stdout, p.stderr, p.returncode


class ParallelReading(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-parallel-reading-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_same_run_for_every_thread_count(self):
        make_run(self.tmp)
        one = run(self.tmp, 1)
        self.assertEqual(one[2], 0, one[1])
        # The first 100 warnings in point order, then the count of the rest.
        warnings = one[1].splitlines()
        self.assertEqual(len(warnings), 101)
        self.assertIn("geo/p7.mol:3:", warnings[0])
        self.assertIn("geo/p700.mol:3:", warnings[99])
        self.assertIn(" %d more warnings" % (POINTS // 7 - 100), warnings[100])
        for threads in (2, 7, 15):
            self.assertEqual(run(self.tmp, threads), one, threads)

    def test_names_and_entries_counted_over_every_block(self):
        # Xenon in 8 points, 12 atoms (see with_xenon), the first at point
        # 600; no atom is O.
        make_run(self.tmp, geometry=with_xenon,
                 parameters="3 2\nC 0.4 3.8 12.0\nH 0.2 2.9 12.0\n"
                            "O 0.3 3.5 12.0\n")
        one = run(self.tmp, 1)
        self.assertEqual(one[2], 0, one[1])
        found = [l for l in one[1].splitlines() if "Xe" in l or "'O'" in l]
        self.assertEqual(len(found), 2, one[1])
        self.assertIn("geo/p600.mol:7: atom name 'Xe' matches no parameter "
                      "entry: its 12 atoms in 8 data points", found[0])
        self.assertIn("'O'", found[1])
        for threads in (2, 7, 15):
            self.assertEqual(run(self.tmp, threads), one, threads)

    def test_first_faulty_point_stops_the_run(self):
        # In the second block and later ones, the first in point order
        # listed last among the faults.
        rows = [
            ({4800: "missing", 4100: "coincident", 2500: "word"},
             "tarnel: geo/p2500.mol:4: expected a real number for the y "
             "coordinate, found 'zero' of atom 2 of 2 (data point 2500, "
             "molfile.txt line 2500)"),
            ({4800: "word", 3000: "missing", 3001: "coincident"},
             "tarnel: molfile.txt:3000: cannot open 'geo/p3000.mol': No such "
             "file or directory (data point 3000)"),
            ({4999: "missing", 2049: "coincident"},
             "tarnel: geo/p2049.mol:5: atom 1 (C) of the second molecule lies "
             "on atom 1 (C) of the first molecule (geo/p2049.mol line 3, "
             "data point 2049)"),
        ]
        for n, (broken, message) in enumerate(rows):
            folder = os.path.join(self.tmp, str(n))
            make_run(folder, broken)
            one = run(folder, 1)
            self.assertNotEqual(one[2], 0)
            errors = [line for line in one[1].splitlines()
                      if "warning" not in line]
            self.assertEqual(errors, [message])
            for threads in (2, 7, 15):
                self.assertEqual(run(folder, threads), one, (broken, threads))


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
