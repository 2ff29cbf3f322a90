#!/usr/bin/env python3
"""Black-box tests of extended XYZ sets: extxyz_test.py TARNEL S66X8_DIR.

ASE writes a part of the bundled S66x8 set as extended XYZ; the same values,
as ASE wrote them, in the five-file layout must give the same log (settings,
fit, model energies, parameters) bit for bit. ASE reads --write-extxyz back,
with the energies of the results file. Malformed frames stop the run naming
file, frame and line, and leave no output file.
"""
import json
from fractions import Fraction
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from ase.io import read, write

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import extxyz_fixtures as fx  # noqa: E402

TARNEL = None
S66 = None
POINTS = 24  # three dissociation curves
KCAL = 4.184
# CODATA 2018: the hartree energy times the Avogadro constant, in kJ/mol.
HARTREE = float(Fraction("4.3597447222071e-18") * Fraction("6.02214076e23")
                / 1000)


def control(points, coulomb, energy_only=False, numcord=144):
    with open(os.path.join(S66, "input")) as f:
        lines = f.read().splitlines()
    lines[3], lines[5], lines[7] = "1", str(points), str(numcord)
    lines[15] = "T" if coulomb else "F"
    lines[13] = "T" if energy_only else "F"
    return "\n".join(lines) + "\n"


def results(directory, name):
    with open(os.path.join(directory, name)) as f:
        return json.load(f)


def run(args, cwd):
    return subprocess.run([TARNEL] + args, cwd=cwd, capture_output=True)


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def frames(self, charged=True, split="column", kcal=False,
               factor=KCAL):
        frames = fx.five_file_frames(S66)[:POINTS]
        for a in frames:
            if not charged:
                del a.arrays["initial_charges"]
            if split == "count":
                a.info["n1"] = int(sum(a.arrays["molecule"] == 0))
                del a.arrays["molecule"]
            if kcal:
                a.info["interaction_energy"] /= factor
        return frames

    def directory(self, name, coulomb):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        shutil.copy(os.path.join(S66, "parameter.txt"), d)
        with open(os.path.join(d, "input"), "w") as f:
            f.write(control(POINTS, coulomb))
        return d


class RoundTrip(Case):
    """The same data both ways in: the same log, bit for bit."""

    def test_both_ways_in_give_the_same_run(self):
        variants = [
            # charged, split, kcal given as: None, "option" or "key"
            (True, "column", None, []),
            (True, "count", None, ["--optimizer", "least-squares"]),
            (False, "column", "option", []),
            (False, "count", "key", []),
            (True, "column", "key", ["--optimizer", "least-squares"]),
            (True, "count", "hartree", []),
        ]
        for charged, split, kcal, extra in variants:
            with self.subTest(charged=charged, split=split, kcal=kcal,
                              extra=extra):
                name = "%s-%s-%s-%d" % (charged, split, kcal, len(extra))
                factor = HARTREE if kcal == "hartree" else KCAL
                frames = self.frames(charged, split, kcal is not None, factor)
                if kcal == "key":
                    for a in frames:
                        a.info["energy_unit"] = "kcal/mol"
                data = self.directory(name + "-x", charged)
                path = os.path.join(data, "set.extxyz")
                write(path, frames)
                args = ["--data", "set.extxyz"] + extra
                if kcal == "option":
                    args += ["--energy-unit", "kcal/mol"]
                if kcal == "hartree":
                    args += ["--energy-unit", "hartree"]
                five = self.directory(name + "-5", charged)
                fx.write_five_file(read(path, ":"), five, split,
                                   factor if kcal else 1.0, charged)
                a = run(args + ["--json", "a.json", "-q"], data)
                b = run(extra + ["--json", "b.json", "-q"], five)
                self.assertEqual(a.returncode, 0, a.stderr.decode())
                self.assertEqual(b.returncode, 0, b.stderr.decode())
                self.assertEqual(a.stdout, b.stdout)
                ja, jb = results(data, "a.json"), results(five, "b.json")
                for p, q in zip(ja["data_points"], jb["data_points"]):
                    self.assertEqual(p["model_energy"], q["model_energy"])
                    self.assertEqual(p["reference_energy"],
                                     q["reference_energy"])
                    self.assertEqual(p["name"], q["name"])

    def test_ase_reads_the_results_frames(self):
        data = self.directory("w", True)
        write(os.path.join(data, "set.extxyz"), self.frames())
        r = run(["--data", "set.extxyz", "--write-extxyz", "out.extxyz",
                 "--json", "out.json", "-q"], data)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        back = read(os.path.join(data, "out.extxyz"), ":")
        points = results(data, "out.json")["data_points"]
        self.assertEqual(len(back), POINTS)
        for atoms, p in zip(back, points):
            self.assertEqual(atoms.info["model_energy"], p["model_energy"])
            self.assertEqual(atoms.info["residual"], p["residual"])
            self.assertEqual(atoms.info["reference_energy"],
                             p["reference_minus_coulomb"])
            self.assertEqual(atoms.info["set"], "set.extxyz")
        # Three curves of eight points, in order.
        self.assertEqual([a.info["curve"] for a in back],
                         [1 + k // 8 for k in range(POINTS)])
        original = read(os.path.join(data, "set.extxyz"), ":")
        self.assertEqual(back[5].positions.tolist(),
                         original[5].positions.tolist())


class HostileTexts(Case):
    """--write-extxyz writes every name so that ASE and tarnel read back
    the very text; what no comment line can hold is refused."""

    # Not numbers nor T/F, which ASE turns into values of their own.
    NAMES = ["[1 2 3]x", "{brace", "it's", 'say "hi"', "back\\slash\\",
             "a=b c", "nb\u00a0sp", "Überlagerung", "a[b]c"]

    def test_names_and_file_names_read_back_alike(self):
        data = self.directory("h", True)
        frames = self.frames()[:len(self.NAMES)]
        for a, name in zip(frames, self.NAMES):
            a.info["name"] = name
        set_name = "set [1] 'x' \"y\".extxyz"
        write(os.path.join(data, set_name), frames)
        with open(os.path.join(data, "input"), "w") as f:
            f.write(control(len(frames), True))
        r = run(["--data", set_name, "--write-extxyz", "out.extxyz",
                 "-q"], data)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        back = read(os.path.join(data, "out.extxyz"), ":")
        self.assertEqual([a.info["name"] for a in back], self.NAMES)
        self.assertEqual({a.info["set"] for a in back}, {set_name})
        # tarnel reads the names back as the points' names.
        r = run(["--data", "out.extxyz", "--json", "again.json", "-q"], data)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual([p["name"] for p in
                          results(data, "again.json")["data_points"]],
                         self.NAMES)

    def test_a_line_break_in_a_file_name_is_refused(self):
        data = self.directory("lf", True)
        write(os.path.join(data, "two\nlines.extxyz"), self.frames())
        r = run(["--data", "two\nlines.extxyz", "--write-extxyz",
                 "out.extxyz", "-q"], data)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"'set' has a value with a line break", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(data, "out.extxyz")))


class Sets(Case):
    """Extended XYZ files as --train and --validate sets, type maps, and
    numcord 0."""

    def tail(self, out, lines=5):
        return out.decode().splitlines()[-lines:]

    def test_a_training_file_fits_as_one_set_of_both(self):
        d = self.directory("t", True)
        frames = self.frames()
        write(os.path.join(d, "a.extxyz"), frames[:12])
        write(os.path.join(d, "b.extxyz"), frames[12:])
        with open(os.path.join(d, "half"), "w") as f:
            f.write(control(12, True))
        ls = ["--optimizer", "least-squares", "-q"]
        both = run(["--data", "a.extxyz", "--data", "b.extxyz"] + ls, d)
        train = run(["--control", "half", "--data", "a.extxyz", "--train",
                     "b.extxyz"] + ls, d)
        self.assertEqual(both.returncode, 0, both.stderr.decode())
        self.assertEqual(train.returncode, 0, train.stderr.decode())
        self.assertEqual(self.tail(both.stdout), self.tail(train.stdout))
        validate = run(["--control", "half", "--data", "a.extxyz",
                        "--validate", "b.extxyz", "--json", "v.json"] + ls, d)
        self.assertEqual(validate.returncode, 0, validate.stderr.decode())
        sets = results(d, "v.json")
        self.assertIn("b.extxyz", json.dumps(sets))

    def test_a_type_map_renames_serial_labels(self):
        # Names as a force field gives them (OW1, HW, CT...) mapped back to
        # the table's labels by exact names and patterns.
        data = self.directory("m-x", True)
        path = os.path.join(data, "set.extxyz")
        write(path, self.frames())
        five = self.directory("m-5", True)
        fx.write_five_file(read(path, ":"), five, "column", names={
            "O": "OW1", "H": "HW", "C": "CT3", "N": "NZ"})
        with open(os.path.join(five, "types.txt"), "w") as f:
            f.write("OW* O\nHW H   # water hydrogen\nC?? C\nN* N\nNZ N\n")
        a = run(["--data", "set.extxyz", "-q"], data)
        b = run(["--types", "types.txt", "-q"], five)
        self.assertEqual(a.returncode, 0, a.stderr.decode())
        self.assertEqual(b.returncode, 0, b.stderr.decode())
        self.assertEqual(a.stdout, b.stdout)
        # Without the map no name matches a label: the existing warnings.
        c = run(["-q"], five)
        self.assertIn("OW1", c.stderr.decode())

    def test_numcord_zero_takes_what_the_data_need(self):
        d = self.directory("n", True)
        write(os.path.join(d, "set.extxyz"), self.frames())
        with open(os.path.join(d, "zero"), "w") as f:
            f.write(control(POINTS, True, numcord=0))
        a = run(["--data", "set.extxyz", "-q"], d)
        b = run(["--data", "set.extxyz", "--control", "zero", "-q"], d)
        self.assertEqual(b.returncode, 0, b.stderr.decode())
        self.assertEqual(self.tail(a.stdout, 30), self.tail(b.stdout, 30))


class Init(Case):
    """tarnel init, then the command it prints: a fit with no edit."""

    def run_printed(self, init, cwd):
        self.assertEqual(init.returncode, 0, init.stderr.decode())
        words = shlex.split(init.stdout.decode())
        self.assertEqual(words[0], "tarnel")
        return run(words[1:] + ["-q"], cwd)

    def test_init_on_the_s66x8_set_as_extended_xyz(self):
        write(os.path.join(self.tmp, "s66.extxyz"), fx.five_file_frames(S66))
        fit = self.run_printed(
            run(["init", "fit", "--data", "s66.extxyz"], self.tmp), self.tmp)
        self.assertEqual(fit.returncode, 0, fit.stderr.decode())
        self.assertIn("the final parameters are list here",
                      fit.stdout.decode())
        with open(os.path.join(self.tmp, "fit", "parameter.txt")) as f:
            table = f.read().splitlines()
        # Every element of the set once, with UFF's values in kJ/mol.
        self.assertEqual(table[0].split()[:2], ["4", "4"])
        self.assertEqual(sorted(l.split()[0] for l in table[1:]),
                         ["C", "H", "N", "O"])
        o = [l.split() for l in table[1:] if l.startswith("O")][0]
        self.assertEqual(o[1:4], ["%.6f" % (0.060 * 4.184), "3.5000",
                                  "12.00"])
        # Nothing is written over an existing run directory's files.
        again = run(["init", "fit", "--data", "s66.extxyz"], self.tmp)
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists", again.stderr.decode())

    def test_init_on_a_five_file_set_finds_numcord(self):
        d = os.path.join(self.tmp, "five")
        os.makedirs(d)
        for name in os.listdir(S66):
            if name.endswith(".xyz") or name in ("QM.txt", "molfile.txt",
                                                 "molfile1.txt"):
                shutil.copy(os.path.join(S66, name), d)
        fit = self.run_printed(run(["init", "five"], self.tmp), self.tmp)
        self.assertEqual(fit.returncode, 0, fit.stderr.decode())
        # The most pairs of one type pair in one point, counted here.
        most = 0
        for atoms in fx.five_file_frames(S66):
            m = atoms.arrays["molecule"]
            s = atoms.get_chemical_symbols()
            for a in set(s):
                for b in set(s):
                    most = max(most, sum(1 for i in range(len(s))
                                         if m[i] == 0 and s[i] == a) *
                               sum(1 for i in range(len(s))
                                   if m[i] == 1 and s[i] == b))
        with open(os.path.join(d, "input")) as f:
            self.assertEqual(int(f.read().splitlines()[7]), most)


class Malformed(Case):
    """A bad frame: the file, the frame and the line on standard error."""

    def test_malformed_frames(self):
        good = self.frames()
        # Frame 2 starts at the line after frame 1's count + 2 lines.
        f2 = len(good[0]) + 3
        cases = [
            ("wrong atom count", lambda L: L.__setitem__(f2 - 1, "%d" % (
                len(good[1]) + 1)), "set.extxyz:%d: frame 2: expected 6 "
             "values" % (f2 + 2 + len(good[1]))),
            ("missing energy key", lambda L: L.__setitem__(
                f2, L[f2].replace("interaction_energy=", "e=")),
             "set.extxyz:%d: frame 2: expected the reference energy" % (f2 + 1)),
            ("bad number", lambda L: L.__setitem__(
                f2 + 1, L[f2 + 1].replace(".", ".1.", 1)),
             "set.extxyz:%d: frame 2: expected a real in column 'pos' of "
             "atom 1" % (f2 + 2)),
            ("one molecule", lambda L: [L.__setitem__(
                i, L[i][:-1] + "0") for i in range(f2 + 1, f2 + 1 + len(
                    good[1]))], "set.extxyz:%d: frame 2: the column "
             "'molecule' holds 1 distinct value; a data point is two "
             "molecules" % (f2 + 1)),
            ("unclosed quote", lambda L: L.__setitem__(
                f2, L[f2] + ' title="open'), "set.extxyz:%d: frame 2: "
             "the value of 'title' has no closing quote" % (f2 + 1)),
            ("unknown unit", lambda L: L.__setitem__(
                f2, L[f2] + " energy_unit=kcal"), "set.extxyz:%d: frame 2: "
             "expected the energy unit kJ/mol, kcal/mol, hartree or eV, "
             "found 'kcal'" % (f2 + 1)),
            ("NUL byte", lambda L: L.__setitem__(f2 + 1, L[f2 + 1] + "\0"),
             "set.extxyz:%d: a NUL byte" % (f2 + 2)),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                d = self.directory(what.replace(" ", "-"), True)
                path = os.path.join(d, "set.extxyz")
                write(path, good)
                with open(path) as f:
                    lines = f.read().splitlines()
                change(lines)
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                before = sorted(os.listdir(d))
                r = run(["--data", "set.extxyz", "--csv", "out.csv",
                         "--write-extxyz", "out.extxyz"], d)
                self.assertEqual(r.returncode, 1)
                err = r.stderr.decode()
                self.assertIn("tarnel: " + expected, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(sorted(os.listdir(d)), before)

    def test_periodic_frames_and_too_few_frames(self):
        d = self.directory("p", True)
        frames = self.frames()
        for a in frames:
            a.cell = [20, 20, 20]
            a.pbc = True
        write(os.path.join(d, "set.extxyz"), frames)
        r = run(["--data", "set.extxyz", "-q"], d)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        err = r.stderr.decode()
        self.assertEqual(err.count("is periodic"), 1, err)
        self.assertIn("set.extxyz:2: frame 1 is periodic", err)
        write(os.path.join(d, "set.extxyz"), frames[:POINTS - 1])
        r = run(["--data", "set.extxyz", "-q"], d)
        self.assertEqual(r.returncode, 1)
        self.assertIn("the data points 1 to %d were asked for, but the "
                      "--data files hold %d frames" % (POINTS, POINTS - 1),
                      r.stderr.decode())

    def test_coulomb_removal_without_charges_is_refused(self):
        d = self.directory("q", True)
        write(os.path.join(d, "set.extxyz"), self.frames(charged=False))
        r = run(["--data", "set.extxyz"], d)
        self.assertEqual(r.returncode, 1)
        self.assertIn("set.extxyz:2: frame 1: the control file removes the "
                      "Coulomb energy, but the frame has no charge column",
                      r.stderr.decode())
        # A charge table gives them: the same run as with the column.
        with open(os.path.join(d, "charges.txt"), "w") as f:
            f.write("# by element\nO -0.84\nH 0.42\nC -0.1\nN -0.5\n")
        r = run(["--data", "set.extxyz", "--charges", "charges.txt", "-q"], d)
        self.assertEqual(r.returncode, 0, r.stderr.decode())


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    S66 = os.path.abspath(sys.argv.pop(1))
    unittest.main()
