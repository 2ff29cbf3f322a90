#!/usr/bin/env python3
"""Faults past the first blocks of a reading: the points are read a block
at a time on the threads while the block before is appended, yet a fault
stops the run where reading one point after the other would have, with
the weights of every point before it in the log and one line on standard
error, the same on any number of threads.

Usage: reading_blocks_test.py TARNEL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TARNEL = None
HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "bench", "gen_bench.py")
POINTS = 2500  # some blocks of either reader


def weighted(d):
    path = os.path.join(d, "input")
    with open(path) as f:
        lines = f.read().splitlines()
    lines[lines.index("weighted") + 1] = "T"
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run(d, threads, args=()):
    return subprocess.run([TARNEL, "-q", "-j", str(threads)] + list(args),
                          cwd=d, capture_output=True)


class Faults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def case(self, name, extxyz):
        d = os.path.join(self.tmp, name)
        subprocess.run([sys.executable, GEN, d, "--points", str(POINTS),
                        "--atoms", "2", "--run", "energy", "--numcord", "4"]
                       + (["--extxyz"] if extxyz else []), check=True,
                       capture_output=True)
        weighted(d)
        return d

    def check(self, d, args, point, message):
        """The run stops at `point`: the log is the good run's up to the
        weight of the point before, standard error one line."""
        good = self.good.stdout.decode().splitlines(keepends=True)
        # One weight line per point, just before the energy table.
        first = next(i for i, l in enumerate(good)
                     if l.startswith("   Etotal")) - POINTS
        head = "".join(good[:first + point - 1])
        for threads in (1, 4):
            r = run(d, threads, args)
            self.assertEqual(r.returncode, 1, threads)
            self.assertEqual(r.stdout.decode(), head, threads)
            err = r.stderr.decode()
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn(message, err)

    def test_five_files(self):
        d = self.case("five", False)
        self.good = run(d, 4)
        self.assertEqual(self.good.returncode, 0)
        with open(os.path.join(d, "molfile.txt")) as f:
            names = f.read().splitlines()
        with open(os.path.join(d, "QM.txt")) as f:
            qm = f.read().splitlines()

        def geometry(k):
            return os.path.join(d, names[k - 1])

        # (point, what it does to the files, what undoes it, message)
        gone = geometry(1100) + ".away"
        rows = [
            (1100, lambda: os.rename(geometry(1100), gone),
             lambda: os.rename(gone, geometry(1100)), "p001100.mol"),
            (1537, lambda: self.write(d, "QM.txt", qm[:1536] + ["x"] + qm[1537:]),
             lambda: self.write(d, "QM.txt", qm), "QM.txt:1537"),
            (2001, lambda: self.write(d, "molfile.txt", names[:2000]),
             lambda: self.write(d, "molfile.txt", names), "molfile.txt:2001"),
        ]
        for point, do, undo, message in rows:
            with self.subTest(point=point):
                do()
                try:
                    self.check(d, [], point, message)
                finally:
                    undo()
        # A geometry line that is no atom, just past the first blocks.
        with open(geometry(1537)) as f:
            lines = f.read().splitlines()
        lines[3] = "C 0 zero 0 0"
        self.write(d, names[1536], lines)
        self.check(d, [], 1537, "p001537.mol:4")

    def test_extended_xyz(self):
        d = self.case("x", True)
        self.good = run(d, 4, ["--data", "data.xyz"])
        self.assertEqual(self.good.returncode, 0)
        with open(os.path.join(d, "data.xyz")) as f:
            lines = f.read().splitlines()
        # Frames of 6 lines: frame k's count on line 6(k - 1) + 1.
        rows = [
            (1100, 6 * 1099 + 2, "interaction_energy=", "e=",
             "data.xyz:6596: frame 1100"),
            (2049, 6 * 2048 + 3, "C ", "C zero ", "data.xyz:12291: frame 2049"),
            (2400, 6 * 2399 + 1, "4", "four", "data.xyz:14395: frame 2400"),
        ]
        for point, line, old, new, message in rows:
            with self.subTest(point=point):
                changed = list(lines)
                if old not in changed[line - 1]:
                    changed[line - 1] = changed[line - 1].replace("H ", "H zero ")
                changed[line - 1] = changed[line - 1].replace(old, new, 1)
                self.write(d, "data.xyz", changed)
                self.check(d, ["--data", "data.xyz"], point, message)

    def test_extended_xyz_over_several_windows(self):
        # Some 19 MB of frames: the file is read through its window of
        # 8 MiB three times over, with blocks cut ahead of those read. The
        # energy table and all after it are those of the same points in the
        # five-file layout, on any number of threads.
        args = ["--points", "40000", "--atoms", "5", "--run", "energy",
                "--numcord", "25"]
        five, xyz = (os.path.join(self.tmp, n) for n in ("five", "xyz"))
        subprocess.run([sys.executable, GEN, five] + args, check=True,
                       capture_output=True)
        subprocess.run([sys.executable, GEN, xyz] + args + ["--extxyz"],
                       check=True, capture_output=True)
        self.assertGreater(os.path.getsize(os.path.join(xyz, "data.xyz")),
                           2 * (8 << 20))

        def table(r):
            self.assertEqual(r.returncode, 0, r.stderr)
            log = r.stdout.decode()
            return log[log.index("   Etotal"):]

        expected = table(run(five, 1))
        for threads in (1, 4, 15):
            self.assertEqual(table(run(xyz, threads, ["--data", "data.xyz"])),
                             expected, threads)

    def write(self, d, name, lines):
        with open(os.path.join(d, name), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
