#!/usr/bin/env python3
"""Black-box tests of output names that clash: output_clashes_test.py TARNEL.

An output naming an input given by option, two outputs naming one file, a
name whose temporary file would be too long, and a reader that goes away
(a FIFO output, standard output). Each case runs on a fresh copy and checks
the status, the message and what changed.
"""
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from tarnel_testlib import snapshot

TARNEL = None
HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
EXAMPLE = os.path.join(HERE, "..", "examples", "s66x8")
# The temporary file beside a target: a dot and six letters.
TEMPORARY_EXTRA = 7


def copy_of(src, into):
    dst = tempfile.mkdtemp(dir=into)
    shutil.copytree(src, dst, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("expected.*"))
    return dst


def energy_run(into):
    """The example with its control file for an energy table alone."""
    d = copy_of(EXAMPLE, into)
    shutil.copy(os.path.join(CASES, "s66x8-energy", "input"), d)
    return d


def run(args, cwd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([TARNEL] + args, cwd=cwd, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, **kw)


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-clashes-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def assertRefusedBeforeReading(self, d, args, *parts):
        """Status 1, one line naming `parts`, no log, nothing changed."""
        before = snapshot(d)
        p = run(["-q"] + args, d)
        self.assertEqual(p.returncode, 1, p.stderr)
        lines = p.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, p.stderr)
        for part in parts:
            self.assertIn(part, lines[0])
        self.assertEqual(p.stdout, b"")
        self.assertEqual(snapshot(d), before)


class InputsGivenByOption(Case):
    def test_no_output_names_the_ranges_or_the_control_file(self):
        least_squares = ["--optimizer", "least-squares", "--bounds", "ranges"]
        # (options, the input named)
        table = [
            (least_squares + ["--json", "ranges"], "ranges"),
            (least_squares + ["--save-parameters", "to-ranges"], "ranges"),
            (least_squares + ["--csv", "sub/../ranges"], "ranges"),
            # Given, the ranges file is an input also for the descent.
            (["--bounds", "ranges", "--plot", "ranges"], "ranges"),
            (["--control", "input.fit", "--json", "to-control"], "input.fit"),
            (["--control", "input.fit", "--report", "input.fit"], "input.fit"),
        ]
        for args, name in table:
            with self.subTest(args=args):
                d = copy_of(os.path.join(
                    CASES, "morse-analytic-comb-mol-weighted-coulomb"),
                    self.tmp)
                with open(os.path.join(d, "ranges"), "w") as f:
                    f.write("# no ranges\n")
                shutil.copy(os.path.join(d, "input"),
                            os.path.join(d, "input.fit"))
                os.mkdir(os.path.join(d, "sub"))
                os.symlink("ranges", os.path.join(d, "to-ranges"))
                os.symlink("input.fit", os.path.join(d, "to-control"))
                self.assertRefusedBeforeReading(d, args, "refusing to write",
                                                "input file", name)


class InputsTheListsName(Case):
    def test_no_output_names_a_listed_geometry_file(self):
        # (options, the input named): the name as listed, however the
        # output reaches the file, also in a training set (whose names are
        # opened, and named, below its absolute directory).
        table = [
            (["--json", "geo/dimer-0002.mol"], "geo/dimer-0002.mol"),
            (["--csv", "geo/../geo/dimer-0003.mol"], "geo/dimer-0003.mol"),
            (["--plot", "to-geometry"], "geo/dimer-0001.mol"),
            (["--train", "set", "--json", "set/geo/dimer-0002.mol"],
             os.path.join("{dir}", "set", "geo", "dimer-0002.mol")),
        ]
        for args, name in table:
            with self.subTest(args=args):
                d = copy_of(os.path.join(
                    CASES, "morse-analytic-comb-mol-weighted-coulomb"),
                    self.tmp)
                shutil.copytree(d, os.path.join(d, "set"))
                os.symlink("geo/dimer-0001.mol",
                           os.path.join(d, "to-geometry"))
                self.assertRefusedBeforeReading(
                    d, args, "refusing to write",
                    "input file '%s'" % name.format(dir=d))


class OutputsSharingAFile(Case):
    def test_two_outputs_in_one_file_are_both_refused_with_both_names(self):
        # (options, the two names the message gives)
        table = [
            (["--json", "x", "--csv", "x"], ("/x'", "/x'")),
            (["--csv", "sub/../t.csv", "--json", "t.csv"],
             ("sub/../t.csv", "/t.csv")),
            # An existing file and a link to it.
            (["--save-parameters", "old.txt", "--plot", "to-old"],
             ("old.txt", "to-old")),
            # A dangling link and the new file it points at.
            (["--export-openmm", "out/m.py", "--csv", "to-new"],
             ("out/m.py", "to-new")),
            # A directory reached through a link.
            (["--plot", "out/p.svg", "--json", "to-out/p.svg"],
             ("out/p.svg", "to-out/p.svg")),
            # The table file written beside a tabulated form's export,
            # and the data file of the recipe.
            (["--export-lammps", "Y", "--plot", "Y.table"],
             ("Y.table", "Y.table")),
            (["--export-lammps", "Y", "--report", "Y.data"],
             ("Y.data", "Y.data")),
        ]
        for args, names in table:
            with self.subTest(args=args):
                d = copy_of(os.path.join(CASES, "morse42-analytic-pair-xyz"),
                            self.tmp)
                os.mkdir(os.path.join(d, "sub"))
                os.mkdir(os.path.join(d, "out"))
                with open(os.path.join(d, "old.txt"), "w") as f:
                    f.write("old\n")
                os.symlink("old.txt", os.path.join(d, "to-old"))
                os.symlink("out/m.py", os.path.join(d, "to-new"))
                os.symlink("out", os.path.join(d, "to-out"))
                self.assertRefusedBeforeReading(
                    d, args, "refusing to write", "they are one file",
                    *names)
                line = run(["-q"] + args, d).stderr.decode()
                self.assertEqual(line.count(args[0]), 1, line)
                self.assertEqual(line.count(args[2]), 1, line)

    def test_distinct_names_beside_each_other_are_written(self):
        d = copy_of(os.path.join(CASES, "morse42-analytic-pair-xyz"),
                    self.tmp)
        p = run(["-q", "--export-lammps", "Y", "--plot", "Y.svg", "--csv",
                 "Y.table.csv"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        for name in ("Y", "Y.table", "Y.svg", "Y.table.csv"):
            self.assertTrue(os.path.isfile(os.path.join(d, name)), name)


class LongNames(Case):
    def test_the_temporary_name_must_fit_before_the_run_starts(self):
        d = energy_run(self.tmp)
        longest = os.pathconf(d, "PC_NAME_MAX")
        fits = "a" * (longest - TEMPORARY_EXTRA)
        p = run(["-q", "--json", fits], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, fits)) as f:
            self.assertTrue(json.load(f)["completed"])
        os.remove(os.path.join(d, fits))
        for length in (longest - TEMPORARY_EXTRA + 1, longest):
            with self.subTest(length=length):
                self.assertRefusedBeforeReading(
                    d, ["--csv", "b" * length], "b" * length,
                    os.strerror(36))  # ENAMETOOLONG


class ReaderGoesAway(Case):
    def test_a_fifo_closed_early_fails_alone(self):
        d = energy_run(self.tmp)
        fifo = os.path.join(d, "p.svg")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        # A small pipe, so that the picture cannot fit in it; a writer of
        # our own keeps the reader from seeing an end before tarnel opens.
        fcntl.fcntl(reader, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        keep = os.open(fifo, os.O_WRONLY)
        os.set_blocking(reader, True)

        def read_a_little_and_close():
            os.read(reader, 10)
            os.close(reader)

        t = threading.Thread(target=read_a_little_and_close)
        t.start()
        p = run(["-q", "--plot", "p.svg", "--csv", "t.csv", "--json",
                 "r.json"], d)
        t.join()
        os.close(keep)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.decode().splitlines(),
                         ["tarnel: cannot write '%s': %s" %
                          (fifo, os.strerror(32))])  # EPIPE
        with open(os.path.join(d, "t.csv")) as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 528)
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        self.assertEqual(r["exit_status"], 1)
        self.assertIn(fifo, r["error"])

    def test_a_closed_standard_output_is_an_error_of_the_log(self):
        d = energy_run(self.tmp)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            p = run(["-q", "--json", "r.json"], d, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.decode(),
                         "tarnel: cannot write the log to standard output: "
                         "%s\n" % os.strerror(32))
        with open(os.path.join(d, "r.json")) as f:
            self.assertIn("standard output", json.load(f)["error"])


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
