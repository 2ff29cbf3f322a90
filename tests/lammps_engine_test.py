#!/usr/bin/env python3
"""The LAMMPS export run by the real LAMMPS: lammps_engine_test.py TARNEL.

For every form, both modes and the cases where a pair takes several
parameter entries or none, with and without the Coulomb term, the exported
lines are read verbatim by LAMMPS (`lmp`, Debian's lammps, which .ci/run
installs), one data file per data point (two molecules with their charges,
a large non-periodic box, pairs within a molecule excluded), and `run 0`
gives the energy, which must equal the results file's model energy (plus
its Coulomb energy with --export-coulomb): to 1e-9 relative, and for the
tabulated form within the table error the file states.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_fixtures as fx  # noqa: E402
import tarnel_testlib as lib  # noqa: E402

LMP = shutil.which("lmp") or shutil.which("lmp_serial")
KJ_PER_KCAL = 4.184
WORST = {}  # (case, form): largest relative difference, printed at the end


def data_file(path, first, second, type_of):
    atoms = [(1, a) for a in first] + [(2, a) for a in second]
    with open(path, "w") as f:
        f.write("tarnel data point\n\n%d atoms\n%d atom types\n\n"
                % (len(atoms), len(type_of)))
        f.write("-100 100 xlo xhi\n-100 100 ylo yhi\n-100 100 zlo zhi\n\n")
        f.write("Masses\n\n")
        for t in range(1, len(type_of) + 1):
            f.write("%d 1.0\n" % t)
        f.write("\nAtoms # full\n\n")
        for i, (mol, (name, x, y, z, q)) in enumerate(atoms, 1):
            f.write("%d %d %d %r %.12f %.12f %.12f\n"
                    % (i, mol, type_of[fx.fit_name(name)], q, x, y, z))


def lammps_energies(d, points, type_of):
    """kcal/mol per point, with the pair energies of every atom pair."""
    script = ""
    for k, (first, second) in enumerate(points, 1):
        data_file(os.path.join(d, "p%d.data" % k), first, second, type_of)
        script += ("units real\natom_style full\nboundary f f f\n"
                   "read_data p%d.data\ninclude pairs.in\n"
                   "neigh_modify exclude molecule/intra all\n"
                   "thermo_modify norm no\n"
                   "compute pl all pair/local eng\n"
                   "dump pl all local 1 pairs%d.local c_pl\n"
                   "run 0\nprint \"PE %d $(pe:%%.17g)\"\nclear\n" % (k, k, k))
    with open(os.path.join(d, "in.test"), "w") as f:
        f.write(script)
    p = subprocess.run([LMP, "-in", "in.test", "-log", "none"], cwd=d,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError("lmp failed:\n" + p.stdout[-3000:] + p.stderr)
    pe = {int(k): float(v) for k, v in re.findall(r"^PE (\d+) (\S+)$",
                                                   p.stdout, re.M)}
    pairs = []
    for k in range(1, len(points) + 1):
        with open(os.path.join(d, "pairs%d.local" % k)) as f:
            lines = f.read().split("ITEM: ENTRIES")[1].split()[1:]
        pairs.append([float(v) for v in lines])
    return [pe[k] for k in range(1, len(points) + 1)], pairs


def spline_energy(inner, cut, rows, x):
    """The clamped cubic spline in x^2 through the rows (n, x, E, F), end
    slopes dE/d(x^2) = -F/(2x), as Numerical Recipes builds it, at x."""
    n = len(rows)
    delta = (cut * cut - inner * inner) / (n - 1)
    q = [inner * inner + i * delta for i in range(n)]
    e = [row[2] for row in rows]
    y2, u = [0.0] * n, [0.0] * n
    y2[0] = -0.5
    u[0] = 3 / (q[1] - q[0]) * ((e[1] - e[0]) / (q[1] - q[0]) +
                                rows[0][3] / (2 * inner))
    for i in range(1, n - 1):
        sig = (q[i] - q[i - 1]) / (q[i + 1] - q[i - 1])
        p = sig * y2[i - 1] + 2
        y2[i] = (sig - 1) / p
        u[i] = ((e[i + 1] - e[i]) / (q[i + 1] - q[i]) -
                (e[i] - e[i - 1]) / (q[i] - q[i - 1]))
        u[i] = (6 * u[i] / (q[i + 1] - q[i - 1]) - sig * u[i - 1]) / p
    un = 3 / (q[-1] - q[-2]) * (-rows[-1][3] / (2 * cut) -
                                (e[-1] - e[-2]) / (q[-1] - q[-2]))
    y2[-1] = (un - 0.5 * u[-2]) / (0.5 * y2[-2] + 1)
    for k in range(n - 2, -1, -1):
        y2[k] = y2[k] * y2[k + 1] + u[k]
    i = int((x * x - q[0]) / delta)
    b = (x * x - q[i]) / delta
    a = 1 - b
    return (a * e[i] + b * e[i + 1] +
            ((a ** 3 - a) * y2[i] + (b ** 3 - b) * y2[i + 1]) * delta ** 2 / 6)


@unittest.skipIf(LMP is None, "LAMMPS (lmp, Debian package lammps) is not "
                 "installed; .ci/run installs it")
class LammpsEngine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def check(self, case, form, coulomb):
        run = fx.run_case(lib.TARNEL, case, form,
                          os.path.join(self.tmp, case + "-" + form +
                                       ("-coulomb" if coulomb else "")),
                          coulomb)
        self.assertEqual(run["process"].returncode, 0, run["process"].stderr)
        d = run["dir"]
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        line = re.search(r"^# atom types:(.*)$", text, re.M).group(1).split()
        type_of = {name: int(t) for t, name in zip(line[::2], line[1::2])}
        for first, second in run["points"]:
            for name, *_ in first + second:
                self.assertIn(fx.fit_name(name), type_of)
        self.assertIn("neigh_modify exclude molecule/intra all", text)
        # Past the farthest pair, worked out here from the geometry.
        cutoff = float(re.search(r"^# cutoff (\S+) angstrom$", text,
                                 re.M).group(1))
        far = fx.farthest_pair(run["points"])
        self.assertGreater(cutoff, far)
        self.assertLessEqual(cutoff, far + 1)
        self.assertEqual("coul/cut" in text, coulomb)
        stated = re.search(r"^# largest relative table error against the "
                           r"form: (\S+)", text, re.M)
        self.assertEqual(stated is not None, form == "morse42")
        rel = float(stated.group(1)) if stated else 0.0
        if stated:
            self.assertTrue(os.path.exists(os.path.join(d, "pairs.in.table")))
        d_max = max(p[0] for p in fx.parameters(form, 4)) / KJ_PER_KCAL
        pe, pairs = lammps_energies(d, run["points"], type_of)
        worst = 0.0
        for k, (model, qq, theirs, local) in enumerate(
                zip(run["model"], run["coulomb"], pe, pairs), 1):
            ours = model + qq if coulomb else model
            if coulomb:
                self.assertNotEqual(qq, 0.0)
            theirs_kj = theirs * KJ_PER_KCAL
            # The table's error per pair is at most rel * max(|E|, d).
            tol = 1e-9 * abs(ours) + KJ_PER_KCAL * rel * sum(
                max(abs(e), d_max) for e in local)
            self.assertLessEqual(abs(theirs_kj - ours), tol,
                                 "%s %s point %d: LAMMPS %r, tarnel %r"
                                 % (case, form, k, theirs_kj, ours))
            worst = max(worst, abs(theirs_kj - ours) / abs(ours))
        WORST[(case, form, coulomb)] = worst

    def test_every_form_and_case(self):
        for case in fx.CASES:
            if case == "comb-collision-one-way":
                continue
            for form in fx.FORMS:
                for coulomb in (False, True):
                    with self.subTest(case=case, form=form, coulomb=coulomb):
                        self.check(case, form, coulomb)

    def test_the_readme_recipe_runs_as_written(self):
        # With the data file the export writes beside the lines, the
        # README's input gives the first point's energy: the model plus
        # its Coulomb energy, as tarnel computed it.
        for form in ("morse", "morse42"):
            with self.subTest(form=form):
                run = fx.run_case(lib.TARNEL, "pair", form,
                                  os.path.join(self.tmp, "recipe-" + form),
                                  coulomb=True)
                self.assertEqual(run["process"].returncode, 0)
                d = run["dir"]
                with open(os.path.join(d, "point.in"), "w") as f:
                    f.write(fx.readme_recipe("lammps recipe"))
                p = subprocess.run([LMP, "-in", "point.in", "-log", "none"],
                                   cwd=d, capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stdout[-2000:])
                got = float(re.search(r"^energy (\S+) kcal/mol$", p.stdout,
                                      re.M).group(1)) * KJ_PER_KCAL
                want = run["model"][0] + run["coulomb"][0]
                self.assertAlmostEqual(got, want, delta=1e-6 * abs(want))

    def test_a_shorter_cutoff_states_what_it_drops(self):
        # Pair mode, morse: each pair's energy worked out here from the
        # geometry and the labels; LAMMPS sums those nearer than the
        # cutoff, and the export states the largest share a point loses.
        cutoff = 3.0
        run = fx.run_case(lib.TARNEL, "pair", "morse",
                          os.path.join(self.tmp, "cutoff"),
                          extra=["--lammps-cutoff", str(cutoff)])
        self.assertEqual(run["process"].returncode, 0)
        _, labels, _, _ = fx.CASES["pair"]
        params = dict(zip(labels, fx.parameters("morse", len(labels))))
        kept, shares = [], []
        for first, second in run["points"]:
            near = lost = size = 0.0
            for a in first:
                for b in second:
                    entry = (params.get(a[0] + b[0]) or params.get(b[0] + a[0]))
                    if entry is None:
                        continue
                    d, r, al = entry
                    x = sum((a[i] - b[i]) ** 2 for i in (1, 2, 3)) ** 0.5
                    e = d * (math.exp(al * (1 - x / r)) -
                             2 * math.exp(al / 2 * (1 - x / r)))
                    size += abs(e)
                    if x < cutoff:
                        near += e
                    else:
                        lost += e
            kept.append(near)
            shares.append(abs(lost) / size)
        d = run["dir"]
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        stated = float(re.search(r"loses up to (\S+) % of its pair energy",
                                 text).group(1))
        self.assertAlmostEqual(stated, 100 * max(shares),
                               delta=1e-3 * stated)
        line = re.search(r"^# atom types:(.*)$", text, re.M).group(1).split()
        type_of = {name: int(t) for t, name in zip(line[::2], line[1::2])}
        pe, _ = lammps_energies(d, run["points"], type_of)
        for theirs, want in zip(pe, kept):
            self.assertAlmostEqual(theirs * KJ_PER_KCAL, want,
                                   delta=1e-9 * max(abs(want), 1e-3))

    def test_a_shorter_cutoff_keeps_the_whole_coulomb_term(self):
        # --lammps-cutoff shortens the pair term only: the Coulomb term of
        # the charges, which the fit has without cutoff, reaches past the
        # data's farthest pair, so LAMMPS gives each point the pairs within
        # the cutoff plus all of its Coulomb energy.
        cutoff = 3.0
        run = fx.run_case(lib.TARNEL, "pair", "morse",
                          os.path.join(self.tmp, "cutoff-coulomb"),
                          coulomb=True,
                          extra=["--lammps-cutoff", str(cutoff)])
        self.assertEqual(run["process"].returncode, 0, run["process"].stderr)
        _, labels, _, _ = fx.CASES["pair"]
        params = dict(zip(labels, fx.parameters("morse", len(labels))))
        d = run["dir"]
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        far = fx.farthest_pair(run["points"])
        coul = float(re.search(r"^pair_style .* coul/cut (\S+)$", text,
                               re.M).group(1))
        self.assertGreater(coul, far)
        self.assertIn("no data point loses any of it", text)
        line = re.search(r"^# atom types:(.*)$", text, re.M).group(1).split()
        type_of = {name: int(t) for t, name in zip(line[::2], line[1::2])}
        pe, _ = lammps_energies(d, run["points"], type_of)
        for (first, second), theirs in zip(run["points"], pe):
            near = qq = 0.0
            for a in first:
                for b in second:
                    entry = (params.get(a[0] + b[0]) or params.get(b[0] + a[0]))
                    x = sum((a[i] - b[i]) ** 2 for i in (1, 2, 3)) ** 0.5
                    # The fit's constant, kJ/mol angstrom for charges in e.
                    qq += 1389.3544921875 * a[4] * b[4] / x
                    if entry is None or x >= cutoff:
                        continue
                    dd, r, al = entry
                    near += dd * (math.exp(al * (1 - x / r)) -
                                  2 * math.exp(al / 2 * (1 - x / r)))
            self.assertNotEqual(qq, 0.0)
            want = near + qq
            self.assertAlmostEqual(theirs * KJ_PER_KCAL, want,
                                   delta=1e-9 * max(abs(want), 1e-3))

    def test_lammps_reads_the_table_as_the_spline_it_states(self):
        # Two atoms at a few distances: LAMMPS' energy is the clamped cubic
        # spline in x^2 through the table's rows, rebuilt here from the
        # file, and that is within the stated error of the form.
        run = fx.run_case(lib.TARNEL, "pair", "morse42",
                          os.path.join(self.tmp, "spline"))
        self.assertEqual(run["process"].returncode, 0)
        d = run["dir"]
        with open(os.path.join(d, "pairs.in.table")) as f:
            block = f.read().split("PAIR_1_2_1\n", 1)[1].split("\n\n", 2)
        _, _, inner, cut = block[0].split()[1:5]
        inner, cut = float(inner), float(cut)
        rows = [list(map(float, l.split())) for l in block[1].splitlines()]
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        stated = float(re.search(r"entry CH,.*\n#   table from \S+ angstrom "
                                 r"\(.*\); largest error (\S+) kcal/mol",
                                 text).group(1))
        _, labels, _, _ = fx.CASES["pair"]
        dd, r, a = dict(zip(labels, fx.parameters("morse42", 4)))["CH"]
        for x in (inner * 1.01, 1.7, 2.33, 3.1, 4.4, cut * 0.99):
            with open(os.path.join(d, "two.data"), "w") as f:
                f.write("two atoms\n\n2 atoms\n4 atom types\n\n"
                        "-20 20 xlo xhi\n-20 20 ylo yhi\n-20 20 zlo zhi\n\n"
                        "Masses\n\n1 1\n2 1\n3 1\n4 1\n\nAtoms # full\n\n"
                        "1 1 1 0 0 0 0\n2 2 2 0 %r 0 0\n" % x)
            with open(os.path.join(d, "two.in"), "w") as f:
                f.write("units real\natom_style full\nboundary f f f\n"
                        "read_data two.data\ninclude pairs.in\nrun 0\n"
                        "print \"PE $(pe:%.17g)\"\n")
            p = subprocess.run([LMP, "-in", "two.in", "-log", "none"], cwd=d,
                               capture_output=True, text=True)
            pe = float(re.search(r"^PE (\S+)$", p.stdout, re.M).group(1))
            want = spline_energy(inner, cut, rows, x)
            self.assertAlmostEqual(pe, want, delta=1e-12 * abs(want))
            s = x / r
            form = dd * (math.exp(a * (1 - s)) - math.exp(a / 2 * (1 - s)) *
                         (s ** 4 - 2 * s * s + 3)) / KJ_PER_KCAL
            self.assertLessEqual(abs(pe - form), stated * (1 + 1e-9))

    def test_pairs_that_depend_on_the_molecule_order_are_refused(self):
        for form in fx.FORMS:
            run = fx.run_case(lib.TARNEL, "comb-collision-one-way", form,
                              os.path.join(self.tmp, form))
            self.assertNotEqual(run["process"].returncode, 0)
            self.assertIn("cannot tell the molecules apart",
                          run["process"].stderr)
            self.assertFalse(os.path.exists(os.path.join(run["dir"],
                                                         "pairs.in")))


if __name__ == "__main__":
    lib.take_arguments()
    result = unittest.main(exit=False).result
    for (case, form, coulomb), w in sorted(WORST.items()):
        print("lammps %-26s %-8s %-8s largest relative difference %.3g"
              % (case, form, "coulomb" if coulomb else "", w))
    sys.exit(not result.wasSuccessful())
