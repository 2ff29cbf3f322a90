#!/usr/bin/env python3
"""Faulty and doubtful inputs, black-box.

Each row builds a small run in a scratch folder, runs the binary and checks
its exit status, its standard error, the files before and after (hash,
type and mode of every file: only the requested outputs may appear) and
that no log line carries a warning. Warnings go to standard error and into
the results file; --strict makes each of them an error with status 1.
Usage: input_faults_test.py TARNEL
"""
import json
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

import tarnel_testlib as lib
from tarnel_testlib import CASES, snapshot

# The control file: a label line before every value line.
CONTROL = [
    ("potential type", "morse"),
    ("first data point", "1"),
    ("last data point", "2"),
    ("numcord", "10"),
    ("file type", "xyz"),
    ("combination rules", "T"),
    ("energy only", "T"),
    ("coulomb", "F"),
    ("numerical derivatives", "F"),
    ("h", "1e-3"),
    ("weighted", "F"),
    ("gauss", "0.0 1.0"),
    ("step", "1e-5"),
    ("maxstep", "20"),
    ("conver", "1e-6"),
]


def control(**change):
    lines = []
    for label, value in CONTROL:
        key = label.split()[0]
        lines += [label, change.get(key, value)]
    return "\n".join(lines) + "\n"


def xyz(atoms, count=None, title="t"):
    rows = [f"{n} {x} {y} {z} {q}" for n, x, y, z, q in atoms]
    return f"{len(atoms) if count is None else count}\n{title}\n" + \
        "".join(r + "\n" for r in rows)


A = [("C", 0.0, 0.0, 0.0, 0.0), ("H", 1.09, 0.0, 0.0, 0.0)]
B = [("C", 0.0, 3.5, 0.0, 0.0), ("H", 0.0, 4.6, 0.0, 0.0)]
# Names whose joins collide: C with AH and CA with H both give CAH.
A2 = [("C", 0.0, 0.0, 0.0, 0.0), ("CA", 1.5, 0.0, 0.0, 0.0)]
B2 = [("AH", 0.0, 3.5, 0.0, 0.0), ("H", 0.0, 4.6, 0.0, 0.0)]


def base():
    """Two points of C-H against C-H with combination rules: no fault."""
    return {
        "input": control(),
        "QM.txt": "-1.5\n-1.25\n",
        "molfile.txt": "p1a.xyz\np2a.xyz\n",
        "molfile1.txt": "p1b.xyz\np2b.xyz\n",
        "parameter.txt": "2 2\nC 0.4 3.8 12.0\nH 0.18 2.9 12.0\n",
        "p1a.xyz": xyz(A), "p1b.xyz": xyz(B),
        "p2a.xyz": xyz(A), "p2b.xyz": xyz([(n, x, y + 0.5, z, q)
                                           for n, x, y, z, q in B]),
    }


def with_files(**files):
    d = base()
    d.update({k.replace("__", "."): v for k, v in files.items()})
    return d


class InputFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-faults-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def make(self, files):
        d = tempfile.mkdtemp(dir=self.tmp)
        for name, text in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(text.encode("latin-1") if isinstance(text, str)
                        else text)
        return d

    def run_in(self, d, args=(), env=None, limit=None, outputs=()):
        """Runs once; checks that the inputs stay and only `outputs` appear."""
        before = snapshot(d)
        e = dict(os.environ)
        e.pop("TARNEL_THREADS", None)
        e.update(env or {})

        def cap():
            if limit:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        p = subprocess.run([lib.TARNEL, "-q"] + list(args), cwd=d, env=e,
                           capture_output=True, timeout=60, preexec_fn=cap)
        after = snapshot(d)
        for name in outputs:
            after.pop(name, None)
        self.assertEqual(after, before, "files created, removed or changed")
        self.assertNotIn(b"warning", p.stdout)  # the log is never told
        return p

    def test_the_base_run_is_quiet(self):
        d = self.make(base())
        p = self.run_in(d, ["--strict", "--json", "r.json"], outputs=["r.json"])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        with open(os.path.join(d, "r.json")) as f:
            self.assertEqual(json.load(f)["warnings"], [])

    def test_faults_stop_with_file_and_line(self):
        nul = "\0"
        huge_a = "".join(f"C {i * 0.001} 0 0 0\n" for i in range(10000))
        rows = [
            # (what, files, status, stderr)
            ("negative numcord", with_files(input=control(numcord="-1")), 1,
             b"tarnel: input:8: expected a non-negative max number of "
             b"coordinates, found -1\n"),
            ("/dev/zero as a geometry file",
             with_files(molfile__txt="/dev/zero\np2a.xyz\n"), 1,
             b"tarnel: molfile.txt:1: /dev/zero:1: a NUL byte; not a text "
             b"input file (data point 1)\n"),
            ("a line past 1 MiB",
             with_files(p1b__xyz="2\n" + "x" * (1 << 20) + "y\n"), 1,
             b"tarnel: molfile1.txt:1: p1b.xyz:2: a line longer than "
             b"1048576 bytes; not a text input file (data point 1)\n"),
            ("a NUL byte in a label",
             with_files(parameter__txt="2 2\nC" + nul + "X 0.4 3.8 12\n"
                        "H 0.18 2.9 12\n"), 1,
             b"tarnel: parameter.txt:2: a NUL byte; not a text input file\n"),
            ("a NUL byte in a file name",
             with_files(molfile__txt="p1a.xyz" + nul + "junk\np2a.xyz\n"), 1,
             b"tarnel: molfile.txt:1: a NUL byte; not a text input file\n"),
            # 10^4 x 10^4 distances (800 MB) against a 10-distance limit;
            # the memory cap below would stop a run that stored them.
            ("a huge molecule", with_files(p1a__xyz="10000\nt\n" + huge_a,
                                           p1b__xyz="10000\nt\n" + huge_a.replace(
                                               " 0 0 0\n", " 5 0 0\n")), 1,
             b"tarnel: molfile.txt:1: data point 1 has 100000000 distances "
             b"for the pair label 'CC', more than the max number of "
             b"coordinates (10)\n"),
        ]
        for what, files, status, stderr in rows:
            with self.subTest(what):
                d = self.make(files)
                limit = None
                if what == "a huge molecule":
                    if lib.SANITIZED:
                        continue  # the sanitizers reserve more than the cap
                    limit = 400 << 20
                p = self.run_in(d, ["--json", "r.json"], limit=limit,
                                outputs=["r.json"])
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stderr, stderr)
                with open(os.path.join(d, "r.json")) as f:
                    self.assertEqual(json.load(f)["error"],
                                     stderr[len(b"tarnel: "):-1].decode())

    def test_a_fault_names_the_file_that_holds_it(self):
        # The control file of a set given by option, not the run's input.
        rows = [
            ("--control", lambda d: ["--control", "other"],
             {"other": control(numcord="-1")}, "other:8"),
            ("--train", lambda d: ["--train", "set"],
             {"set/input": control(numcord="-1")}, "set/input:8"),
        ]
        for what, args, extra, where in rows:
            with self.subTest(what):
                d = self.make(base())
                for name, text in extra.items():
                    os.makedirs(os.path.dirname(os.path.join(d, name)),
                                exist_ok=True)
                    if name.startswith("set/"):
                        for n, t in base().items():
                            with open(os.path.join(d, "set", n), "w") as f:
                                f.write(t)
                    with open(os.path.join(d, name), "w") as f:
                        f.write(text)
                p = self.run_in(d, args(d))
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr.decode(), "tarnel: " + where +
                                 ": expected a non-negative max number of "
                                 "coordinates, found -1\n")

    def test_a_prior_too_narrow_to_solve_is_refused(self):
        # A width w puts (1/w)^2 into the normal equations: at 1e-300 it
        # overflows, at 4.9e-324 (the least double) even 1/w does.
        d = self.make(with_files(input=control(energy="F")))
        ls = ["--optimizer", "least-squares"]
        for width in ("1e-300", "4.9e-324", "9.9e-7"):
            with self.subTest(width):
                with open(os.path.join(d, "priors"), "w") as f:
                    f.write("# narrow\nC d 0.4 %s\n" % width)
                p = self.run_in(d, ls + ["--prior", "priors"])
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr.decode(),
                                 "tarnel: priors:2: expected a WIDTH of at "
                                 "least 1e-6, found %s; to hold a parameter, "
                                 "fix it with --bounds\n" % width)
        with open(os.path.join(d, "priors"), "w") as f:
            f.write("C d 0.4 1e-6\n")
        p = self.run_in(d, ls + ["--prior", "priors"])
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_a_byte_order_mark_is_skipped(self):
        bom = b"\xef\xbb\xbf"
        pair = A + [(n, x, y, z, q) for n, x, y, z, q in B]

        def frame(dy):
            atoms = [(n, x, y + (dy if k >= 2 else 0), z, q)
                     for k, (n, x, y, z, q) in enumerate(pair)]
            return "4\nProperties=species:S:1:pos:R:3:molecule:I:1 " \
                "interaction_energy=-1.5\n" + "".join(
                    f"{n} {x} {y} {z} {int(k >= 2)}\n"
                    for k, (n, x, y, z, q) in enumerate(atoms))
        typed = with_files(parameter__txt="2 2\nC 0.4 3.8 12.0\n"
                           "HY 0.18 2.9 12.0\n", types="H HY\n")
        extxyz = with_files(set__extxyz=frame(0.0) + frame(0.5))
        rows = [
            # (what, files, the file given the mark, arguments)
            ("the control file", base(), "input", []),
            ("the energies", base(), "QM.txt", []),
            ("a list file", base(), "molfile1.txt", []),
            ("the parameter table", base(), "parameter.txt", []),
            ("a geometry file", base(), "p1a.xyz", []),
            ("a type map", typed, "types", ["--types", "types"]),
            ("an extended XYZ file", extxyz, "set.extxyz",
             ["--data", "set.extxyz"]),
        ]
        for what, files, name, args in rows:
            with self.subTest(what):
                plain = self.run_in(self.make(files), args)
                self.assertEqual(plain.returncode, 0, plain.stderr)
                d = self.make(files)
                with open(os.path.join(d, name), "rb") as f:
                    text = f.read()
                with open(os.path.join(d, name), "wb") as f:
                    f.write(bom + text)
                p = self.run_in(d, args)
                self.assertEqual((p.returncode, p.stderr, p.stdout),
                                 (0, plain.stderr, plain.stdout))

    def test_a_plot_of_energies_apart_in_the_last_bits_ends(self):
        # -20.41792 and the next doubles but one: the axis step falls below
        # the spacing of the doubles there.
        d = self.make(with_files(QM__txt="-20.41792\n-20.417920000000002\n"))
        p = self.run_in(d, ["--plot", "p.svg"], outputs=["p.svg"])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "p.svg"), "rb") as f:
            svg = f.read()
        self.assertTrue(svg.endswith(b"</svg>\n"))
        self.assertLess(svg.count(b'stroke="#eee"'), 4 * 21)

    def test_doubtful_inputs_warn_and_strict_refuses_them(self):
        charged = [("C", 0.0, 0.0, 0.0, 0.3), ("H", 1.09, 0.0, 0.0, 0.0)]
        rows = [
            # (what, files, env, warning line (after "tarnel: warning: ")),
            # and the exit status when it is not 0
            ("an atom name without an entry",
             with_files(p1b__xyz=xyz(B + [("Xe", 9, 9, 9, 0)]),
                        p2b__xyz=xyz(B + [("Xe", 9, 9, 8, 0)])), {},
             "p1b.xyz:5: atom name 'Xe' matches no parameter entry: its 2 "
             "atoms in 2 data points add nothing to the model"),
            ("an entry no pair uses",
             with_files(parameter__txt="3 3\nC 0.4 3.8 12\nH 0.18 2.9 12\n"
                        "N 0.3 3.6 12\n"), {},
             "parameter.txt:4: entry 3 'N' takes no atom pair: it stays at "
             "its start, which the exports give any pair of atom names it "
             "names"),
            ("a pair entry no two atom names of the data name",
             with_files(input=control(combination="F"),
                        parameter__txt="4 4\nCC 0.4 3.8 12\nCH 0.3 3.3 12\n"
                        "HH 0.18 2.9 12\nNN 0.3 3.6 12\n"), {},
             "parameter.txt:5: entry 4 'NN' takes no atom pair: it stays at "
             "its start, and the exports leave it out, as no two atom names "
             "of the data name it"),
            ("pair labels CH and HC",
             with_files(input=control(combination="F"),
                        parameter__txt="4 4\nCC 0.4 3.8 12\nCH 0.3 3.3 12\n"
                        "HC 0.3 3.3 12\nHH 0.18 2.9 12\n"), {},
             "parameter.txt:4: the pair labels 'CH' (entry 2) and 'HC' "
             "(entry 3) take the same atom pairs"),
            ("type labels whose joins collide",
             with_files(parameter__txt="4 4\nC 0.4 3.8 12\nCA 0.4 3.8 12\n"
                        "H 0.18 2.9 12\nAH 0.18 2.9 12\n"), {},
             "parameter.txt:3: the labels 'C' with 'AH' and 'CA' with 'H' "
             "both join to 'CAH' and take the same atom pairs"),
            ("a pair label that joins two pairs of names",
             with_files(input=control(combination="F"),
                        parameter__txt="2 2\nCAH 0.4 3.8 12\nCH 0.3 3.3 12\n",
                        p1a__xyz=xyz(A2), p2a__xyz=xyz(A2), p1b__xyz=xyz(B2),
                        p2b__xyz=xyz(B2)), {},
             "parameter.txt:2: entry 1 'CAH' takes the atom pairs 'AH' with "
             "'C' and 'CA' with 'H': their joins collide"),
            ("more atom lines than the count",
             with_files(p1a__xyz=xyz(A, count=1)), {},
             "p1a.xyz:4: more atom lines than the count (1) says; they are "
             "not read"),
            ("charges that are not whole",
             with_files(input=control(coulomb="T"), p1a__xyz=xyz(charged)), {},
             "p1a.xyz:3: the charges of the first molecule sum to "
             "0.29999999999999999, not a whole number within 1e-6"),
            ("a starting r of zero",
             with_files(parameter__txt="2 2\nC 0.4 3.8 12\nH 0.18 0 12\n"), {},
             "parameter.txt:3: entry 2 'H' starts with r = 0, zero or "
             "negative", 3),
            ("d_i = -d_j",
             with_files(parameter__txt="2 2\nC 0.5 3.8 12\nH -0.5 2.9 12\n"),
             {},
             "parameter.txt:3: the combination rule for d divides by zero: "
             "entry 1 'C' and entry 2 'H' have d_i = -d_j", 3),
            ("TARNEL_THREADS of two words", base(), {"TARNEL_THREADS": "2 x"},
             "TARNEL_THREADS='2 x' is not a thread count from 1 to 4096; it "
             "is ignored"),
            ("TARNEL_THREADS of zero", base(), {"TARNEL_THREADS": "0"},
             "TARNEL_THREADS='0' is not a thread count from 1 to 4096; it "
             "is ignored"),
        ]
        for what, files, env, line, *status in rows:
            with self.subTest(what):
                d = self.make(files)
                p = self.run_in(d, ["--json", "r.json"], env=env,
                                outputs=["r.json"])
                self.assertEqual(p.returncode, (status or [0])[0], p.stderr)
                with open(os.path.join(d, "r.json")) as f:
                    given = {w["text"]: w["severity"]
                             for w in json.load(f)["warnings"]}
                self.assertIn(line, given)
                # An unused entry is a note: the parameters stand.
                severity = "note" if "takes no atom pair" in line else "warning"
                self.assertEqual(given[line], severity)
                self.assertIn(("tarnel: %s: " % severity).encode() +
                              line.encode() + b"\n", p.stderr)
                if severity == "note":
                    continue
                log = p.stdout
                first = p.stderr.splitlines()[0]
                # Strict: the first warning is the error that stops the run.
                p = self.run_in(d, ["--strict"], env=env)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr.splitlines(),
                                 [first.replace(b"warning: ", b"", 1)])
                self.assertTrue(log.startswith(p.stdout))  # what was written stays

    def test_a_diverged_fit_names_the_parameter_and_the_update(self):
        # The case checked against the second implementation of the fit:
        # d of entry 1 is first NaN after update 19.
        d = tempfile.mkdtemp(dir=self.tmp)
        src = os.path.join(CASES, "diverged-fit-exit-3")
        for n in os.listdir(src):
            if not n.startswith("expected."):
                shutil.copy(os.path.join(src, n), d)
        p = self.run_in(d, ["--json", "r.json"], outputs=["r.json"])
        self.assertEqual(p.returncode, 3)
        self.assertIn(b"the fit diverged: d of entry 1 (C) was first not "
                      b"finite after update 19", p.stderr)
        with open(os.path.join(d, "r.json")) as f:
            fit = json.load(f)["fit"]
        self.assertEqual(fit["end"], "diverged")
        self.assertEqual(fit["diverged"],
                         {"after_update": 19, "entry": 1, "parameter": "d"})
        # Pass 19 starts from the non-finite parameters.
        self.assertIsNone(fit["passes"][19]["gradient_norm"])
        p = self.run_in(d, ["--strict"])
        self.assertEqual(p.returncode, 1)


if __name__ == "__main__":
    lib.take_arguments()
    unittest.main()
