#!/usr/bin/env python3
"""Black-box tests of the --bounds file: bounds_file_test.py TARNEL.

The bounds file is read as every other input: bounded lines, NUL bytes and
failed reads refused with the file named, and a relative name taken from
where tarnel was started, also with -C.
"""
import os
import shutil
import sys
import tempfile
import unittest

import tarnel_testlib as lib
from tarnel_testlib import case_copy, run

CASE = "morse-analytic-comb-mol-weighted-coulomb"
LS = ["--optimizer", "least-squares", "-q"]


class BoundsFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-bounds-")
        self.case = case_copy(CASE, self.tmp)
        with open(os.path.join(self.case, "parameter.txt")) as f:
            self.label = f.read().splitlines()[1].split()[0]

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_refused_inputs(self):
        # (what the file is, its name, the start of the message)
        nul = self.write("nul", b"# fine\n" + self.label.encode() +
                         b" r 0.5 1.0\x00\n")
        long_line = self.write("long", b"#" * (1 << 20 + 1) + b"\n")
        rows = (
            ("endless device", "/dev/zero", "tarnel: /dev/zero:1: "),
            ("folder", self.tmp, "tarnel: cannot read '%s': " % self.tmp),
            ("NUL byte", nul, "tarnel: %s:2: " % nul),
            ("over-long line", long_line, "tarnel: %s:1: " % long_line),
            ("missing", self.tmp + "/none",
             "tarnel: cannot open '%s/none': " % self.tmp),
        )
        for what, path, start in rows:
            with self.subTest(what):
                p = run(LS + ["--bounds", path], self.case)
                err = p.stderr.decode(errors="replace")
                self.assertEqual(p.returncode, 1, err)
                self.assertTrue(err.startswith(start), err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_relative_to_the_start_folder(self):
        # A bounds file beside the case, not in it, named relative to the
        # folder tarnel starts in, with -C into the case: it is found and
        # its fault reported; one of the same name in the case is not read.
        self.write("ranges", self.label.encode() + b" q 1 2\n")
        with open(os.path.join(self.case, "ranges"), "w") as f:
            f.write("# empty\n")
        p = run(LS + ["-C", CASE, "--bounds", "ranges"], self.tmp)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertTrue(p.stderr.startswith(b"tarnel: ranges:1: "), p.stderr)


if __name__ == "__main__":
    lib.take_arguments()
    unittest.main()
