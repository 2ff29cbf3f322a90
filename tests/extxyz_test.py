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

import numpy as np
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
        # Every key means what the results file's key of that name means.
        keys = ["reference_energy", "coulomb_energy",
                "reference_minus_coulomb", "model_energy", "residual",
                "curve"]
        for atoms, p in zip(back, points):
            for key in keys:
                self.assertEqual(atoms.info[key], p[key], key)
            self.assertEqual(atoms.info["set"], "set.extxyz")
            self.assertNotIn("role", atoms.info)
        # Three curves of eight points, in order.
        self.assertEqual([a.info["curve"] for a in back],
                         [1 + k // 8 for k in range(POINTS)])
        original = read(os.path.join(data, "set.extxyz"), ":")
        self.assertEqual(back[5].positions.tolist(),
                         original[5].positions.tolist())


class WriteBack(Case):
    """--write-extxyz writes the frames read, read once, validation frames
    included."""

    def test_validation_frames_are_written_and_marked(self):
        d = self.directory("v", True)
        frames = self.frames()
        write(os.path.join(d, "fit.extxyz"), frames[:16])
        write(os.path.join(d, "check.extxyz"), frames[16:])
        with open(os.path.join(d, "input"), "w") as f:
            f.write(control(16, True))
        r = run(["--data", "fit.extxyz", "--validate", "check.extxyz",
                 "--write-extxyz", "out.extxyz", "--json", "out.json", "-q"],
                d)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        back = read(os.path.join(d, "out.extxyz"), ":")
        j = results(d, "out.json")
        rows = ([(p, "train", "fit.extxyz") for p in j["data_points"]] +
                [(p, "validate", "check.extxyz")
                 for p in j["validation_points"]])
        self.assertEqual(len(back), len(rows))
        self.assertEqual(len(back), POINTS)
        for atoms, (p, role, file) in zip(back, rows):
            self.assertEqual(atoms.info["role"], role)
            self.assertEqual(atoms.info["set"], file)
            for key in ("reference_energy", "coulomb_energy",
                        "reference_minus_coulomb", "model_energy",
                        "residual", "curve"):
                self.assertEqual(atoms.info[key], p[key], key)
        self.assertEqual(back[20].positions.tolist(),
                         read(os.path.join(d, "check.extxyz"),
                              4).positions.tolist())

    def test_the_data_are_read_once(self):
        # A FIFO gives its frames once: a second reading would wait for a
        # writer for ever.
        d = self.directory("f", True)
        write(os.path.join(d, "set.extxyz"), self.frames())
        with open(os.path.join(d, "set.extxyz"), "rb") as f:
            text = f.read()
        os.mkfifo(os.path.join(d, "pipe.extxyz"))
        plain = run(["--data", "set.extxyz", "--write-extxyz", "a.extxyz",
                     "-q"], d)
        self.assertEqual(plain.returncode, 0, plain.stderr.decode())
        p = subprocess.Popen([TARNEL, "--data", "pipe.extxyz",
                              "--write-extxyz", "b.extxyz", "-q"], cwd=d,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with open(os.path.join(d, "pipe.extxyz"), "wb") as f:
            f.write(text)
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("the run read the FIFO a second time")
        self.assertEqual(p.returncode, 0, err.decode())
        self.assertEqual(out, plain.stdout)
        with open(os.path.join(d, "a.extxyz")) as a, \
                open(os.path.join(d, "b.extxyz")) as b:
            self.assertEqual(a.read().replace("set.extxyz", "pipe.extxyz"),
                             b.read())


class DataExports(Case):
    """With --data, the exports hold the first point as for the five-file
    layout."""

    def test_exports_write_their_point(self):
        data = self.directory("x", True)
        write(os.path.join(data, "set.extxyz"), self.frames())
        five = self.directory("5", True)
        fx.write_five_file(read(os.path.join(data, "set.extxyz"), ":"), five,
                           "column")
        for d, extra in ((data, ["--data", "set.extxyz"]), (five, [])):
            r = run(extra + ["--export-lammps", "pair.lmp", "--export-openmm",
                             "model.py", "-q"], d)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        for name in ("pair.lmp.data", "model.py"):
            with self.subTest(file=name):
                with open(os.path.join(five, name)) as f:
                    expected = f.read()
                with open(os.path.join(data, name)) as f:
                    self.assertEqual(f.read(), expected)
        with open(os.path.join(data, "model.py")) as f:
            self.assertIn("POINT_", f.read())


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

    def test_an_empty_file_as_a_set_is_refused(self):
        d = self.directory("e", True)
        write(os.path.join(d, "set.extxyz"), self.frames())
        open(os.path.join(d, "empty.extxyz"), "w").close()
        for option in ("--train", "--validate"):
            with self.subTest(option=option):
                r = run(["--data", "set.extxyz", option, "empty.extxyz",
                         "--json", "out.json", "-q"], d)
                self.assertEqual(r.returncode, 1)
                self.assertIn("'empty.extxyz' holds no frames",
                              r.stderr.decode())

    def test_a_type_map_takes_long_names_in_both_layouts(self):
        # Names past 6 characters are looked up whole, then cut.
        data = self.directory("l-x", True)
        path = os.path.join(data, "set.extxyz")
        write(path, self.frames())
        five = self.directory("l-5", True)
        fx.write_five_file(read(path, ":"), five, "column", names={
            "O": "OXYGEN_W", "H": "HYDROGEN", "C": "CARBON_A",
            "N": "NITROGEN"})
        with open(os.path.join(five, "types.txt"), "w") as f:
            f.write("OXYGEN_W O\nHYDROGEN H\nCARBON_A C\nNITROGEN N\n")
        a = run(["--data", "set.extxyz", "-q"], data)
        b = run(["--types", "types.txt", "-q"], five)
        self.assertEqual(a.returncode, 0, a.stderr.decode())
        self.assertEqual(b.returncode, 0, b.stderr.decode())
        self.assertEqual(a.stdout, b.stdout)

    def tail(self, out, lines=5):
        return out.decode().splitlines()[-lines:]

    def test_a_type_column_names_the_types_it_fits(self):
        # Hydrogens on O or N typed HP, the rest by element: with HP at H's
        # values the energies are those of the elements alone (to rounding,
        # the pairs being summed in other groups); the fit moves HP apart.
        frames = self.frames()
        for a in frames:
            types = list(a.get_chemical_symbols())
            d = a.get_all_distances()
            for i, t in enumerate(types):
                if t == "H" and any(types[j] in ("O", "N") and d[i, j] < 1.2
                                    for j in range(len(a))):
                    types[i] = "HP"
            a.arrays["type"] = np.array(types)
        data = self.directory("t-x", True)
        write(os.path.join(data, "set.extxyz"), frames)
        with open(os.path.join(data, "parameter.txt")) as f:
            table = f.read().splitlines()
        h = next(line for line in table if line.startswith("H "))
        table[0] = "5 5   npara nopt"
        table.append("HP" + h[1:])
        with open(os.path.join(data, "parameter.txt"), "w") as f:
            f.write("\n".join(table) + "\n")
        with open(os.path.join(data, "input.energy"), "w") as f:
            f.write(control(POINTS, True, energy_only=True))
        base = ["--data", "set.extxyz", "-q", "--json"]
        typed = run(base + ["typed.json", "--type-key", "type", "--control",
                            "input.energy"], data)
        plain = run(base + ["plain.json", "--control", "input.energy"], data)
        self.assertEqual(typed.returncode, 0, typed.stderr.decode())
        self.assertEqual(plain.returncode, 0, plain.stderr.decode())
        a = results(data, "typed.json")
        b = results(data, "plain.json")
        self.assertEqual(a["fit_settings"]["type_key"], "type")
        self.assertNotIn("type_key", b["fit_settings"])
        for p, q in zip(a["data_points"], b["data_points"]):
            self.assertAlmostEqual(p["model_energy"], q["model_energy"],
                                   delta=1e-9 * max(1, abs(q["model_energy"])))
        fit = run(base + ["fit.json", "--type-key", "type", "--optimizer",
                          "least-squares"], data)
        self.assertEqual(fit.returncode, 0, fit.stderr.decode())
        after = {p["label"]: p["after"]
                 for p in results(data, "fit.json")["parameters"]
                 if not p["derived"]}
        self.assertNotEqual(after["HPHP"], after["HH"])
        # A column that is not there stops the run on the frame.
        missing = run(["--data", "set.extxyz", "-q", "--type-key", "kind"],
                      data)
        self.assertNotEqual(missing.returncode, 0)
        self.assertIn("'kind'", missing.stderr.decode())
        self.assertIn("set.extxyz", missing.stderr.decode())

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
        # Frames without a unit: init asks for it rather than guess.
        refused = run(["init", "fit", "--data", "s66.extxyz"], self.tmp)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"give --energy-unit", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "fit",
                                                     "input")))
        init = run(["init", "fit", "--data", "s66.extxyz", "--energy-unit",
                    "kJ/mol"], self.tmp)
        self.assertIn(b"--energy-unit kJ/mol", init.stdout)
        fit = self.run_printed(init, self.tmp)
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
        again = run(["init", "fit", "--data", "s66.extxyz", "--energy-unit",
                     "kJ/mol"], self.tmp)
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

    def test_properties_and_charge_columns_a_frame_cannot_hold(self):
        # A line holds at most (1 MiB + 1) / 2 = 524288 values of one
        # character and a blank; an allocation for more than the atom lines
        # can hold ends the run without a file or line.
        head = "species:S:1:pos:R:3:molecule:I:1"
        wide = head + ":x:R:1000" * 600            # 600005 values
        short = head + ":x:R:1000" * 500           # 500005 values
        atoms = "".join("C 0 0 %d %d\n" % (k, k % 2) for k in range(4000))
        limit = "Properties declares more than 524288 values per atom " \
            "line, more than a line of an input file can hold"
        rows = [
            # (what, Properties, atom lines, message after FILE:LINE: frame 1:)
            ("a line too short for any", wide, atoms[:12], limit, 2),
            ("4000 lines too short", short, atoms,
             "expected 500005 values on the line of atom 1 of 4000 (as "
             "Properties says), found 5", 3),
        ]
        for name, prop in (("charge", "charge:I:1"),
                           ("initial_charges", "initial_charges:R:2"),
                           ("charges", "charges:S:1")):
            n = int(prop[-1])
            vals = " ".join(["1"] * n)
            rows.append(("%s of the wrong type" % prop, head + ":" + prop,
                         "C 0 0 0 0 %s\nC 0 0 4 1 %s\n" % (vals, vals),
                         "expected the charge column '%s' to hold one real "
                         "per atom (%s:R:1), found %s" % (name, name, prop),
                         2))
        for what, prop, lines, message, line in rows:
            with self.subTest(what):
                d = self.directory(what.replace(" ", "-").replace(":", "-"),
                                   False)
                with open(os.path.join(d, "set.extxyz"), "w") as f:
                    f.write("%d\nProperties=%s interaction_energy=-1.0\n%s" % (
                        lines.count("\n"), prop, lines))
                before = sorted(os.listdir(d))
                r = run(["--data", "set.extxyz", "--csv", "out.csv"], d)
                self.assertEqual(r.stderr.decode(), "tarnel: set.extxyz:%d: "
                                 "frame 1: %s\n" % (line, message))
                self.assertEqual(r.returncode, 1)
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
