#!/usr/bin/env python3
"""Black-box tests of what tarnel does around its log: safety_test.py TARNEL S66X8_DIR.

Output targets that are inputs, links, FIFOs, devices, directories or in
missing directories; files of a diverged fit; signals at chosen moments of a
real run; the progress line on a narrow terminal. Each case takes a fresh
copy of a run, records every file (hash, type, mode) before and after, and
checks the status, the message and that nothing is left over.
"""
import fcntl
import json
import os
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import threading
import unittest

import tarnel_testlib as lib
from tarnel_testlib import CASES, copy_of, run, snapshot

EXAMPLE = None  # the S66x8 example folder, from the command line
# A temporary file beside a target: the target's name and six letters (the
# targets of these tests all end in one of these).
TEMPORARY = re.compile(r"\.(json|svg|txt|in)\.[A-Za-z0-9]{6}$")


def energy_run(into):
    """The example with its control file for an energy table alone."""
    d = copy_of(EXAMPLE, into)
    shutil.copy(os.path.join(CASES, "s66x8-energy", "input"), d)
    return d


def set_control(d, label, value):
    """Sets the value after the line of `input` that starts with `label`."""
    path = os.path.join(d, "input")
    with open(path) as f:
        lines = f.read().split("\n")
    i = next(n for n, l in enumerate(lines) if l.startswith(label))
    lines[i + 1] = value
    with open(path, "w") as f:
        f.write("\n".join(lines))


def twenty_times(into):
    """The example's points twenty times over (10560), in a 20-step fit."""
    d = copy_of(EXAMPLE, into)
    for name in ("molfile.txt", "molfile1.txt", "QM.txt"):
        with open(os.path.join(d, name)) as f:
            text = f.read()
        with open(os.path.join(d, name), "w") as f:
            f.write(text * 20)
    set_control(d, "number of the last data point", "10560")
    set_control(d, "maximum number of descent steps", "20")
    return d


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-safety-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def assertNoTemporaries(self, d):
        left = [n for n in os.listdir(d) if TEMPORARY.search(n)]
        self.assertEqual(left, [])

    def assertOneLine(self, stderr, *parts):
        lines = stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, stderr)
        for part in parts:
            self.assertIn(part, lines[0])


class InputsAreNeverTargets(Case):
    def test_a_geometry_file_is_refused_before_anything_is_written(self):
        # (options, the input it names, a change that stops the run early)
        table = [
            (["--json", "m1-0001.xyz"], "m1-0001.xyz", "morsex"),
            (["--json", "m1-0001.xyz"], "m1-0001.xyz", None),
            (["--plot", "m2-0528.xyz"], "m2-0528.xyz", "morsex"),
            (["--save-parameters", "QM.txt"], "QM.txt", None),
            (["--export-lammps", "link.in"], "m1-0003.xyz", "morsex"),
        ]
        for args, name, pottype in table:
            with self.subTest(args=args, pottype=pottype):
                d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                if pottype:
                    set_control(d, "potential type", pottype)
                os.symlink("m1-0003.xyz", os.path.join(d, "link.in"))
                before = snapshot(d)
                p = run(["-q"] + args, d)
                self.assertEqual(p.returncode, 1)
                self.assertOneLine(p.stderr, "refusing to write", name)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(snapshot(d), before)


class WhatStandsAtTheTarget(Case):
    def setUp(self):
        super().setUp()
        self.d = energy_run(self.tmp)

    def test_a_fifo_with_a_reader_gets_the_file_in_place(self):
        fifo = os.path.join(self.d, "f.json")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        # A writer of our own keeps the reader from seeing an end early.
        keep = os.open(fifo, os.O_WRONLY)
        os.set_blocking(reader, True)
        got = []
        t = threading.Thread(target=lambda: got.append(
            b"".join(iter(lambda: os.read(reader, 65536), b""))))
        t.start()
        p = run(["-q", "--json", fifo], self.d)
        os.close(keep)
        t.join()
        os.close(reader)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(json.loads(got[0])["completed"])
        self.assertNoTemporaries(self.d)

    def test_non_regular_and_unwritable_targets(self):
        # (make the target, the option's path, status, message, check after)
        def fifo(p):
            os.mkfifo(p)

        def directory(p):
            os.mkdir(p)

        # The last column: whether the run goes ahead (a FIFO may get its
        # reader while the run goes on; it is refused when written to).
        table = [
            ("a FIFO without a reader", fifo, "x.json", 1,
             "a FIFO with no reader", True),
            ("a directory", directory, "x.json", 1, "it is a directory",
             False),
            ("a missing directory", None, "nowhere/x.json", 1,
             "No such file or directory", False),
        ]
        for what, make, name, status, message, runs in table:
            with self.subTest(what):
                d = energy_run(tempfile.mkdtemp(dir=self.tmp))
                if make:
                    make(os.path.join(d, name))
                before = snapshot(d)
                p = run(["-q", "--json", name], d)
                self.assertEqual(p.returncode, status)
                self.assertOneLine(p.stderr, name, message)
                self.assertEqual(p.stdout != b"", runs)
                self.assertEqual(snapshot(d), before)

    def test_a_character_device_stays_a_device(self):
        # A null device of our own: a faulty build must not be able to
        # replace the system's /dev/null.
        dev = os.path.join(self.d, "null")
        try:
            os.mknod(dev, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            self.skipTest("mknod needs privileges")
        before = snapshot(self.d)
        p = run(["-q", "--plot", "null", "--json", "null"], self.d)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        self.assertEqual(snapshot(self.d), before)
        st = os.lstat(dev)
        self.assertTrue(stat.S_ISCHR(st.st_mode))
        self.assertEqual(st.st_rdev, os.makedev(1, 3))

    def test_a_symlink_is_followed_and_the_target_keeps_its_mode(self):
        os.mkdir(os.path.join(self.d, "out"))
        real = os.path.join(self.d, "out", "r.json")
        with open(real, "w") as f:
            f.write("old")
        os.chmod(real, 0o640)
        os.symlink("out/r.json", os.path.join(self.d, "r.json"))
        # A dangling link: the file is made where it points.
        os.symlink("out/new.svg", os.path.join(self.d, "p.svg"))
        p = run(["-q", "--json", "r.json", "--plot", "p.svg"], self.d)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.readlink(os.path.join(self.d, "r.json")),
                         "out/r.json")
        st = os.lstat(real)
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        with open(real) as f:
            self.assertTrue(json.load(f)["completed"])
        self.assertTrue(os.path.islink(os.path.join(self.d, "p.svg")))
        with open(os.path.join(self.d, "out", "new.svg")) as f:
            self.assertIn("<svg", f.read())
        self.assertNoTemporaries(self.d)
        self.assertNoTemporaries(os.path.join(self.d, "out"))


class RefusalsComeFirst(Case):
    def test_an_unwritable_target_stops_a_long_fit_before_any_input(self):
        d = copy_of(EXAMPLE, self.tmp)
        set_control(d, "maximum number of descent steps", "20000")
        before = snapshot(d)
        p = run(["-q", "--json", "/nonexistent/r.json", "--save-parameters",
                 "s.txt"], d)
        self.assertEqual(p.returncode, 1)
        self.assertOneLine(p.stderr, "cannot write '/nonexistent/r.json'")
        # Not one line of the log: no input was read.
        self.assertEqual(p.stdout, b"")
        self.assertEqual(snapshot(d), before)

    def test_a_refused_target_stops_the_run_and_is_in_the_results(self):
        # Every form has a LAMMPS style now; a target in a directory that
        # does not exist is refused the same way, before any input is read.
        d = copy_of(os.path.join(CASES, "morse42-analytic-pair-xyz"), self.tmp)
        before = snapshot(d)
        p = run(["-q", "--csv", "/nonexistent/t.csv", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 1)
        self.assertOneLine(p.stderr, "/nonexistent/t.csv")
        self.assertEqual(p.stdout, b"")
        after = snapshot(d)
        self.assertEqual(set(after) - set(before), {"r.json"})
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        self.assertEqual(r["exit_status"], 1)
        self.assertIn("/nonexistent/t.csv", r["error"])
        self.assertFalse(r["completed"])
        self.assertNoTemporaries(d)


class DivergedFit(Case):
    def test_no_file_of_non_finite_parameters(self):
        d = copy_of(os.path.join(CASES, "diverged-fit-exit-3"), self.tmp)
        before = snapshot(d)
        p = run(["-q", "--export-lammps", "pairs.in", "--save-parameters",
                 "s.txt"], d)
        self.assertEqual(p.returncode, 3)
        err = p.stderr.decode()
        for name in ("s.txt", "pairs.in"):
            self.assertRegex(err, r"warning: '[^']*%s' not written: the final "
                             r"parameters are not finite" % re.escape(name))
        self.assertNotIn("nan", err.lower().replace("not finite", ""))
        self.assertEqual(snapshot(d), before)


def run_on_terminal(args, cwd, log, columns=50, send=None, when=b""):
    """Runs with standard error on a pseudo-terminal `columns` wide and the
    log into `log`; sends signal `send` once `when` has appeared there.
    Returns (status, what the terminal showed)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns,
                                                       0, 0))
    with open(log, "wb") as out:
        p = subprocess.Popen([lib.TARNEL] + args, cwd=cwd, stdout=out,
                             stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    shown, sent = b"", False
    while True:
        # A generous guard against a hang, not a measurement.
        ready, _, _ = select.select([master], [], [], 300)
        if not ready:
            p.kill()
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        shown += chunk
        if send is not None and not sent and when in shown:
            p.send_signal(send)
            sent = True
    os.close(master)
    return p.wait(), shown


def drawn_lines(shown):
    """The texts of the progress display, one per drawing."""
    return [s for s in re.split(rb"\r\x1b\[K", shown) if s]


class Interrupts(Case):
    def long_fit(self):
        d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
        set_control(d, "maximum number of descent steps", "20000")
        return d

    def test_sigint_and_sigterm_end_the_fit_with_its_files(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(sig=sig.name):
                d = self.long_fit()
                log = os.path.join(self.tmp, "log")
                before = snapshot(d)
                code, shown = run_on_terminal(
                    ["--json", "r.json", "--save-parameters", "s.txt",
                     "--export-lammps", "pairs.in", "--plot", "p.svg"], d,
                    log, columns=200, send=sig, when=b"fit: update")
                self.assertEqual(code, status)
                # The line is cleared after its last drawing.
                self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-200:])
                with open(log, "rb") as f:
                    text = f.read()
                # The log so far: the echo of every input, no result block.
                self.assertIn(b"convergence limit", text)
                self.assertNotIn(b"Nitera", text)
                after = snapshot(d)
                for k, v in before.items():
                    self.assertEqual(after[k], v, k)
                self.assertEqual(set(after) - set(before),
                                 {"r.json", "s.txt", "pairs.in", "pairs.in.data",
                                  "p.svg"})
                with open(os.path.join(d, "r.json")) as f:
                    r = json.load(f)
                self.assertTrue(r["interrupted"])
                self.assertFalse(r["completed"])
                self.assertEqual(r["exit_status"], status)
                self.assertEqual(r["fit"]["end"], "interrupted")
                updates = r["fit"]["updates"]
                self.assertGreaterEqual(updates, 0)
                self.assertLess(updates, 20000)
                # One pass per update made, and the one that found the stop.
                self.assertEqual(len(r["fit"]["passes"]), updates + 1)
                # The parameter file holds the parameters the results hold.
                with open(os.path.join(d, "s.txt")) as f:
                    rows = f.read().splitlines()[1:]
                own = [p for p in r["parameters"] if not p["derived"]]
                self.assertEqual(len(rows), len(own))
                for row, p in zip(rows, own):
                    values = [float(v) for v in row.split()[1:]]
                    self.assertEqual(values, [p["after"][k]
                                              for k in ("d", "r", "a")])
                self.assertEqual(len(r["data_points"]), 528)
                self.assertNoTemporaries(d)

    def test_a_signal_after_the_fit_stops_the_folds_and_the_bootstrap(self):
        # SIGINT once the main fit has said its end: every fold and resample
        # fit is then under way (300 starts take seconds, the signal
        # milliseconds), so none of them ends, and no summary may read as
        # one over folds or resamples that were not fitted.
        cases = [("--cross-validate", "5", b"5-fold cross-validation over 66 "
                  b"curves interrupted after 0 of 5 folds: no held-out "
                  b"summary"),
                 ("--bootstrap", "50", b"bootstrap interrupted after 0 of 50 "
                  b"fits on resamples of 66 curves (0 failed): no intervals")]
        for option, value, said in cases:
            with self.subTest(option=option):
                d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                env = dict(os.environ, TARNEL_THREADS="1")
                p = subprocess.Popen(
                    [lib.TARNEL, "--optimizer", "least-squares", "--starts",
                     "300", option, value, "--json", "r.json", "--report",
                     "r.html"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                # Notes on the data may come before the fit's line.
                line = b"-"
                while line and not line.startswith(b"tarnel: least-squares: "):
                    line = p.stderr.readline()
                if not line:
                    p.kill()
                    p.wait()
                    self.fail("the fit said no end")
                p.send_signal(signal.SIGINT)
                rest = p.stderr.read()
                self.assertEqual(p.wait(), 130, rest)
                self.assertIn(said, rest)
                self.assertNotIn(b"held-out RMSE", rest)
                with open(os.path.join(d, "r.json")) as f:
                    r = json.load(f)
                self.assertTrue(r["interrupted"])
                if option == "--cross-validate":
                    cv = r["cross_validation"]
                    self.assertTrue(cv["interrupted"])
                    self.assertEqual((cv["folds_fitted"], cv["folds"]),
                                     (0, []))
                    self.assertNotIn("held_out_rmse_mean", cv)
                    self.assertNotIn("parameter_spread", cv)
                else:
                    b = r["bootstrap"]
                    self.assertTrue(b["interrupted"])
                    self.assertEqual((b["resamples"], b["asked"],
                                      b["intervals"]), (0, 50, []))
                with open(os.path.join(d, "r.html"), encoding="utf-8") as f:
                    self.assertNotIn("95 % bootstrap", f.read())

    def test_a_signal_while_a_file_is_written_removes_the_temporary(self):
        # Files that take a while to write; each run is signalled once a
        # temporary file shows.
        d = twenty_times(self.tmp)
        args = [lib.TARNEL, "-q", "--json", "r.json", "--plot", "p.svg",
                "--save-parameters", "s.txt", "--export-lammps", "pairs.in"]
        sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
        caught = 0
        for n in range(30):
            p = subprocess.Popen(args, cwd=d, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            while p.poll() is None:
                if any(TEMPORARY.search(x) for x in os.listdir(d)):
                    p.send_signal(sigs[n % 3])
                    caught += 1
                    break
            p.wait()
            self.assertNoTemporaries(d)
            # What stands at a target is a whole file.
            if os.path.exists(os.path.join(d, "r.json")):
                with open(os.path.join(d, "r.json")) as f:
                    json.load(f)
        if caught == 0:
            self.skipTest("no run was seen writing a file")


def limited_runs(d, limits_mb):
    """Runs with the address space limited to each of `limits_mb`; yields
    (limit, status, stderr, whether the log is complete, files written)."""
    log = os.path.join(os.path.dirname(d), "log")
    for mb in limits_mb:
        def limit(mb=mb):
            resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
        with open(log, "wb") as out:
            p = subprocess.run([lib.TARNEL, "-q", "-j", "1", "--json", "r.json",
                                "--save-parameters", "s.txt"], cwd=d,
                               stdout=out, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, preexec_fn=limit)
        with open(log, "rb") as f:
            complete = b"the final parameters are list here" in f.read()
        written = {n for n in ("r.json", "s.txt")
                   if os.path.exists(os.path.join(d, n))}
        for n in written:
            os.remove(os.path.join(d, n))
        yield mb, p.returncode, p.stderr, complete, written


def starts_under(mb):
    """Whether the program comes up at all with `mb` MB of address space."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
    p = subprocess.run([lib.TARNEL, "--version"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, preexec_fn=limit)
    return p.returncode != 127


class OutOfMemory(Case):
    # Around where the results file of 10560 points stops fitting.
    LIMITS = [80] + list(range(28, 56))
    _runs = None

    def setUp(self):
        super().setUp()
        if OutOfMemory._runs is None:
            d = twenty_times(self.tmp)
            OutOfMemory._runs = [r + (self.temporaries(d),)
                                 for r in limited_runs(d, self.LIMITS)]
        if OutOfMemory._runs[0][1] != 0:
            self.skipTest("this build does not run under a limit")

    @staticmethod
    def temporaries(d):
        return [n for n in os.listdir(d) if TEMPORARY.search(n)]

    def test_a_results_file_that_does_not_fit_is_the_allocation_stop(self):
        # Somewhere between 20 and 80 MB the log is complete but the results
        # file does not fit: the allocation stop, and the parameter table,
        # tried on its own, is written.
        seen = False
        for mb, status, err, complete, written, left in self._runs:
            self.assertEqual(left, [], mb)
            if status == 2 and complete and written == {"s.txt"}:
                # The fit's notes come first; the stop is the one error.
                lines = [l for l in err.decode().splitlines()
                         if not l.startswith("tarnel: note: ")]
                self.assertEqual(lines, ["tarnel: Allocation would exceed "
                                         "memory limit"], mb)
                seen = True
        if not seen:
            self.skipTest("no limit fell between the log and the results")

    def test_no_limit_aborts(self):
        # Below some limit the dynamic loader cannot map the program at all
        # (status 127, before any code of it runs): not the program's stop.
        statuses = {mb: status for mb, status, *_ in self._runs
                    if not (status == 127 and not starts_under(mb))}
        self.assertEqual({mb: s for mb, s in statuses.items()
                          if s not in (0, 2)}, {})


class ProgressLine(Case):
    def test_the_line_fits_a_narrow_terminal_and_is_cleared(self):
        log = os.path.join(self.tmp, "log")
        for columns in (50, 30):
            with self.subTest(columns=columns):
                d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                code, shown = run_on_terminal([], d, log, columns=columns)
                self.assertEqual(code, 0)
                lines = drawn_lines(shown)
                self.assertTrue(lines)
                for line in lines:
                    self.assertLess(len(line), columns, line)
                self.assertTrue(shown.endswith(b"\r\x1b[K"))

    def test_the_line_counts_against_the_limit_of_the_fit_that_runs(self):
        # The descent makes at most maxstep (200) updates; a least-squares
        # start at most --max-iterations iterations, whatever maxstep says.
        log = os.path.join(self.tmp, "log")
        rows = [
            ([], rb"fit: update \d+ of at most 200, "),
            (["--optimizer", "least-squares", "--max-iterations", "7"],
             rb"fit: iteration \d+ of at most 7, "),
            (["--optimizer", "least-squares"],
             rb"fit: iteration \d+ of at most 500, "),
        ]
        for args, shape in rows:
            with self.subTest(args):
                d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                code, shown = run_on_terminal(args, d, log, columns=200)
                self.assertEqual(code, 0)
                fit = re.findall(rb"tarnel: (fit: [^\r]*)", shown)
                self.assertTrue(fit, shown[-300:])
                for line in fit:
                    self.assertRegex(line, shape)

    def test_cleared_when_a_signal_ends_the_program(self):
        # SIGHUP is not held back: it ends the program at once.
        d = copy_of(EXAMPLE, self.tmp)
        set_control(d, "maximum number of descent steps", "20000")
        log = os.path.join(self.tmp, "log")
        code, shown = run_on_terminal([], d, log, columns=50,
                                      send=signal.SIGHUP, when=b"fit: ")
        self.assertEqual(code, -signal.SIGHUP)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-100:])
        self.assertNoTemporaries(d)

    def test_cleared_after_an_error(self):
        d = copy_of(EXAMPLE, self.tmp)
        with open(os.path.join(d, "m2-0300.xyz"), "w") as f:
            f.write("not a count\n")
        log = os.path.join(self.tmp, "log")
        code, shown = run_on_terminal([], d, log, columns=50)
        self.assertEqual(code, 1)
        # The message on a line of its own: after the cleared display, or
        # first when the display had not been drawn yet (it is drawn at
        # most ten times a second).
        self.assertRegex(shown, rb"(^|\r\x1b\[K)tarnel: m2-0300\.xyz")
        self.assertNotRegex(shown, rb"tarnel: reading[^\r]*tarnel: m2-0300")


if __name__ == "__main__":
    EXAMPLE, = lib.take_arguments("S66X8_DIR")
    unittest.main()
