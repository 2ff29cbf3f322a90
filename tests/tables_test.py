#!/usr/bin/env python3
"""Black-box tests of point names, the CSV table, --control and the curves of
the plot: tables_test.py TARNEL S66X8_DIR
[unittest args].

The fixture is made here: ten dissociation curves of small dimers in one set
(benzene, methane, hydrogen sulfide, neon), several of them of the same atoms
in the same order, one after the other, as reference sets are laid out.
"""
import csv
import json
import math
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import tarnel_testlib as lib

EXAMPLE = None  # the S66x8 example folder, from the command line
SVG = "{http://www.w3.org/2000/svg}"


def run(args, cwd):
    return lib.run(["-q"] + args, cwd)


# ---------------------------------------------------------------- the fixture

def benzene(z=0.0, shift=0.0, upright=False):
    atoms = []
    for n in range(6):
        t = math.pi / 3 * n
        for name, r in (("C", 1.39), ("H", 2.48)):
            u, v = r * math.cos(t), r * math.sin(t)
            atoms.append((name, u + shift, 0.0, v + z) if upright
                         else (name, u + shift, v, z))
    # C H C H ... -> C C ... H H ..., the usual order of a geometry file
    return sorted(atoms, key=lambda a: a[0])


def methane(z=0.0, flip=1.0):
    d = 1.09 / math.sqrt(3)
    hs = [(d, d, d), (-d, -d, d), (-d, d, -d), (d, -d, -d)]
    return [("C", 0.0, 0.0, z)] + [("H", x, y, flip * w + z) for x, y, w in hs]


def h2s(z=0.0, flip=1.0):
    return [("S", 0.0, 0.0, z), ("H", 0.96, 0.0, flip * 0.93 + z),
            ("H", -0.96, 0.0, flip * 0.93 + z)]


def neon(z=0.0):
    return [("Ne", 0.0, 0.0, z)]


def centroid(mol):
    n = len(mol)
    return [sum(a[i] for a in mol) / n for i in (1, 2, 3)]


# name, (first molecule, second molecule at separation parameter R), R values
CURVES = [
    ("BzBz_S", lambda R: (benzene(), benzene(R)), [3.4, 3.6, 3.8, 4.2, 5.0]),
    ("BzBz_T", lambda R: (benzene(), benzene(R, upright=True)),
     [4.6, 4.8, 5.0, 5.5, 6.5]),
    ("BzBz_PD", lambda R: (benzene(), benzene(R, shift=1.6)),
     [3.2, 3.4, 3.6, 4.0, 4.8]),
    ("BzMe", lambda R: (benzene(), methane(R)), [3.2, 3.4, 3.7, 4.1, 5.0]),
    ("MeMe", lambda R: (methane(), methane(R)), [3.4, 3.6, 3.9, 4.4, 5.2]),
    ("MeMe_flip", lambda R: (methane(), methane(R, flip=-1.0)),
     [3.0, 3.2, 3.5, 4.0, 4.8]),
    ("BzH2S", lambda R: (benzene(), h2s(R)), [3.2, 3.4, 3.8, 4.4, 5.4]),
    ("BzH2S_down", lambda R: (benzene(), h2s(R, flip=-1.0)),
     [3.6, 3.8, 4.2, 4.8, 5.8]),
    ("BzNe", lambda R: (benzene(), neon(R)), [3.0, 3.2, 3.5, 4.0, 5.0]),
    ("NeNe", lambda R: (neon(), neon(R)), [2.8, 3.0, 3.2, 3.6, 4.4]),
]
# Curves the plot showed when a curve was a run of the same atoms: the three
# benzene dimers, the two methane and the two H2S ones merge.
CURVES_BY_ATOMS_ALONE = 6

CONTROL = """potential type (morse, morse42, lj or exp6)
morse
number of the first data point used (ninitial)
1
number of the last data point used (nfinal)
{n}
numcord: greatest number of distances of one pair type in one data point
144
input file type (xyz or mol)
mol
combination rules (T or F)
T
energy only (T or F)
T
subtract the Coulomb energy from the reference energies (T or F)
{coulomb}
numerical parameter derivatives (T or F)
F
step h of the numerical derivative (read only with numerical derivatives)
1.0e-3
weighted fit (T or F)
F
sigma and weight factor of the Gaussian weight (read only in a weighted fit)
0.0 1.0
step length of the gradient descent
3.0e-05
maximum number of descent steps
200
convergence limit on the gradient norm
1.0e-6
"""

PARAMETERS = """4 4   npara nopt
C      0.439320   3.8510  12.00
H      0.184096   2.8860  12.00
S      1.137680   4.0350  12.00
Ne     0.175728   3.2430  12.00
"""

# Charges, for the runs with the Coulomb removal.
CHARGE = {"C": -0.115, "H": 0.115, "S": -0.2, "Ne": 0.0}


def make_set(folder, coulomb=False, control="input"):
    """Writes the ten curves; returns, per point, (name, separation)."""
    os.makedirs(folder)
    points, qm, listing = [], [], []
    for curve, build, rs in CURVES:
        for r in rs:
            k = len(points) + 1
            first, second = build(r)
            geo = f"dimer-{k:04d}.mol"
            with open(os.path.join(folder, geo), "w") as f:
                f.write(f"{len(first) + len(second)} {len(first)} {len(second)}\n")
                f.write(f"{curve} at {r}\n")
                for name, x, y, z in first + second:
                    f.write(f"{name} {x:.6f} {y:.6f} {z:.6f} {CHARGE[name]:.3f}\n")
            listing.append(geo)
            c1, c2 = centroid(first), centroid(second)
            energy = -4.0 * math.exp(-(r - 4.0) ** 2) + 0.01 * k
            # The names as reference sets write them, and a few that need
            # care: quoted text with a comma and a quote, blanks, none.
            name = f"{curve}-{r}"
            if curve == "BzNe" and r == 3.2:
                line, name = f"{energy!r} 'BzNe, \"axial\"-3.2'  ", 'BzNe, "axial"-3.2'
            elif curve == "NeNe" and r == 3.0:
                line, name = f"{energy!r}\t ", f"point {k}"
            else:
                line = f"{energy!r} {name}   "
            qm.append(line)
            points.append((name, math.dist(c1, c2)))
    with open(os.path.join(folder, "QM.txt"), "w") as f:
        f.write("\n".join(qm) + "\n")
    with open(os.path.join(folder, "molfile.txt"), "w") as f:
        f.write("\n".join(listing) + "\n")
    with open(os.path.join(folder, "parameter.txt"), "w") as f:
        f.write(PARAMETERS)
    with open(os.path.join(folder, control), "w") as f:
        f.write(CONTROL.format(n=len(points), coulomb="T" if coulomb else "F"))
    return points


# ---------------------------------------------------------------- reading back

def slurp(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def curve_groups(svg_path):
    svg = ET.parse(svg_path).getroot()
    return [g for g in svg.iter(SVG + "g") if g.get("class") == "curve"]


def read_csv(path):
    with open(path, newline="") as f:
        raw = f.read()
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    return raw, rows


COLUMNS = ["data_point", "line", "name", "reference_energy", "coulomb_energy",
           "reference_minus_coulomb", "model_energy", "residual", "weight",
           "curve", "separation"]


def rmse(values):
    return math.sqrt(sum(v * v for v in values) / len(values))


def texts(element):
    return [t.text for t in element.iter(SVG + "text")]


class Tables(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-tables-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_csv_and_results_file_hold_the_same_points(self):
        d = os.path.join(self.tmp, "set")
        points = make_set(d, coulomb=True)
        p = run(["--csv", "t.csv", "--json", "r.json", "--plot", "p.svg"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        raw, rows = read_csv(os.path.join(d, "t.csv"))
        # RFC 4180: CRLF after every record, a quoted field where needed.
        self.assertTrue(raw.endswith("\r\n"))
        self.assertEqual(raw.count("\r\n"), len(points) + 1)
        self.assertIn('"BzNe, ""axial""-3.2"', raw)
        self.assertEqual(rows[0], COLUMNS)
        self.assertEqual(len(rows) - 1, len(r["data_points"]))
        for row, point, (name, _) in zip(rows[1:], r["data_points"], points):
            self.assertEqual(len(row), len(COLUMNS))
            self.assertEqual(row[2], name)
            self.assertEqual(point["name"], name)
            for column, text in zip(COLUMNS, row):
                if column == "name":
                    continue
                want = point[column]
                got = int(text) if isinstance(want, int) else float(text)
                self.assertEqual(got, want, column)  # 17 digits: exact
        # Five points per curve, numbered from 1; the separation is the
        # centroid distance of the geometry written here.
        self.assertEqual([int(row[9]) for row in rows[1:]],
                         [1 + k // 5 for k in range(len(points))])
        for row, (_, separation) in zip(rows[1:], points):
            self.assertAlmostEqual(float(row[10]), separation, delta=1e-5)
        # The results file's points keep their keys, name added.
        self.assertEqual(list(r["data_points"][0]),
                         ["data_point", "line", "name", "reference_energy",
                          "coulomb_energy", "reference_minus_coulomb",
                          "model_energy", "residual", "weight", "curve",
                          "separation"])
        try:
            import pandas
        except ImportError:
            return
        model = [q["model_energy"] for q in r["data_points"]]
        # pandas' default parser may be off in the last digit; its
        # round-trip parser reads every value back exactly.
        frame = pandas.read_csv(os.path.join(d, "t.csv"))
        self.assertEqual(list(frame.columns), COLUMNS)
        self.assertEqual(list(frame["name"]), [n for n, _ in points])
        for got, want in zip(frame["model_energy"], model):
            self.assertAlmostEqual(got, want, delta=1e-14 * abs(want))
        frame = pandas.read_csv(os.path.join(d, "t.csv"),
                                float_precision="round_trip")
        self.assertEqual(list(frame["model_energy"]), model)
        table = pandas.DataFrame(r["data_points"])
        self.assertEqual(list(table["name"]), list(frame["name"]))

    def test_plot_shows_ten_curves_along_the_separation(self):
        d = os.path.join(self.tmp, "set")
        points = make_set(d)
        p = run(["--plot", "p.svg", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        groups = curve_groups(os.path.join(d, "p.svg"))
        self.assertEqual(len(groups), len(CURVES))
        self.assertNotEqual(len(groups), CURVES_BY_ATOMS_ALONE)
        text = slurp(os.path.join(d, "p.svg"))
        self.assertIn("energies along 10 curves, the worst first", text)
        self.assertIn("separation (\u00c5)", text)
        self.assertNotIn("Coulomb", text)
        # Each curve's RMSE worked out from the points; the panels come
        # worst first, each titled with its name and RMSE.
        res = [q["residual"] for q in r["data_points"]]
        want = sorted(((rmse(res[5 * c:5 * c + 5]), c) for c in range(10)),
                      key=lambda t: -t[0])
        self.assertEqual([int(g.get("data-curve")) for g in groups],
                         [c + 1 for _, c in want])
        by_curve = {int(g.get("data-curve")): g for g in groups}
        start = 0
        for c, (name, _, rs) in enumerate(CURVES):
            group = by_curve[c + 1]
            self.assertAlmostEqual(float(group.get("data-rmse")),
                                   rmse(res[start:start + 5]), delta=1e-12)
            # NeNe's second point has no name: its points share none.
            title = (f"curve {c + 1}" if name == "NeNe"
                     else f"{name} (curve {c + 1})")
            self.assertIn(title, texts(group))
            # Along the centroid distance worked out here, in its own panel.
            line = next(l for l in group.iter(SVG + "polyline")
                        if l.get("class") == "reference")
            xs = [float(p.split(",")[0]) for p in line.get("points").split()]
            self.assertEqual(len(xs), len(rs))
            seps = [points[start + n][1] for n in range(len(rs))]
            for s_, x in zip(seps, xs):
                self.assertAlmostEqual(
                    x, xs[0] + (s_ - seps[0]) * (xs[-1] - xs[0]) /
                    (seps[-1] - seps[0]), delta=0.01)
            start += len(rs)
        # The errors per curve and per set in the results file.
        errors = r["errors"]
        self.assertEqual([e["curve"] for e in errors["curves"]],
                         list(range(1, 11)))
        for c, e in enumerate(errors["curves"]):
            self.assertEqual((e["first_data_point"], e["points"]),
                             (5 * c + 1, 5))
            self.assertAlmostEqual(e["rmse"], rmse(res[5 * c:5 * c + 5]),
                                   delta=1e-12)
        self.assertEqual(errors["curves"][0]["name"], "BzBz_S")
        self.assertEqual(errors["curves"][9]["name"], "")
        self.assertEqual(len(errors["sets"]), 1)
        self.assertAlmostEqual(errors["sets"][0]["rmse"], rmse(res),
                               delta=1e-12)
        # The tooltip of every point is its name.
        svg = ET.parse(os.path.join(d, "p.svg")).getroot()
        dots = [c for c in svg.iter(SVG + "circle") if c.get("class") == "point"]
        self.assertEqual([c.find(SVG + "title").text for c in dots],
                         [n for n, _ in points])

    def test_a_lone_point_is_no_curve(self):
        # From point 20 on: the last point of the benzene-methane curve
        # stands alone (the methane dimers that follow are other atoms).
        d = os.path.join(self.tmp, "set")
        points = make_set(d)
        control = slurp(os.path.join(d, "input")).replace(
            "(ninitial)\n1\n", "(ninitial)\n20\n")
        with open(os.path.join(d, "input"), "w") as f:
            f.write(control)
        p = run(["--plot", "p.svg", "--json", "r.json", "--csv", "t.csv"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(curve_groups(os.path.join(d, "p.svg"))), 6)
        self.assertIn("energies along 6 curves, the worst first; 1 point on "
                      "no curve", slurp(os.path.join(d, "p.svg")))
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        self.assertIsNone(r["data_points"][0]["curve"])
        self.assertEqual(r["data_points"][1]["curve"], 2)
        self.assertEqual(r["errors"]["points_on_no_curve"], 1)
        _, rows = read_csv(os.path.join(d, "t.csv"))
        self.assertEqual(rows[1][9], "")

    def test_totals_are_plotted_against_the_reference(self):
        d = os.path.join(self.tmp, "set")
        make_set(d, coulomb=True)
        p = run(["--plot", "p.svg", "--plot-total", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        text = slurp(os.path.join(d, "p.svg"))
        self.assertIn("model + Coulomb against reference", text)
        self.assertNotIn("reference \u2212 Coulomb", text)
        svg = ET.parse(os.path.join(d, "p.svg")).getroot()
        dots = [c for c in svg.iter(SVG + "circle") if c.get("class") == "point"]
        for c, q in zip(dots, r["data_points"]):
            self.assertEqual(float(c.get("data-reference")),
                             q["reference_energy"])
            total = q["model_energy"] + q["coulomb_energy"]
            self.assertAlmostEqual(float(c.get("data-model")), total,
                                   delta=1e-12 * max(1.0, abs(total)))

    def test_the_title_says_what_ran(self):
        d = os.path.join(self.tmp, "set")
        make_set(d)
        control = slurp(os.path.join(d, "input")).replace(
            "(T or F)\nT\nsubtract", "(T or F)\nF\nsubtract")
        with open(os.path.join(d, "input"), "w") as f:
            f.write(control)
        p = run(["--plot", "descent.svg", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "r.json")) as f:
            updates = json.load(f)["fit"]["updates"]
        text = slurp(os.path.join(d, "descent.svg"))
        self.assertIn(f"descent with analytic derivatives, {updates} updates",
                      text)
        self.assertIn("step length \u00d7 1.5 every 20 updates", text)
        self.assertIn(">updates made<", text)
        p = run(["--plot", "ls.svg", "--optimizer", "least-squares", "--loss",
                 "huber", "--loss-scale", "2"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = slurp(os.path.join(d, "ls.svg"))
        self.assertIn("least-squares with analytic derivatives, huber loss "
                      "(scale 2 kJ/mol), 8 starts, ", text)
        self.assertIn(">iterations<", text)
        self.assertNotIn("step length", text)
        self.assertNotIn("numerical", text)

    def test_coulomb_removal_names_the_energy_axes(self):
        d = os.path.join(self.tmp, "set")
        make_set(d, coulomb=True)
        p = run(["--plot", "p.svg"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = slurp(os.path.join(d, "p.svg"))
        self.assertIn("reference \u2212 Coulomb (kJ/mol)", text)

    def test_s66x8_still_shows_66_curves(self):
        # From elsewhere with -C: --control and --plot are taken from where
        # tarnel was started, the other inputs from the example folder.
        rel = os.path.relpath(EXAMPLE, self.tmp)
        p = run(["-C", rel, "--control", os.path.join(rel, "input.energy"),
                 "--plot", "p.svg", "--json", "r.json"], self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(curve_groups(os.path.join(self.tmp, "p.svg"))), 66)
        with open(os.path.join(self.tmp, "r.json")) as f:
            r = json.load(f)
        self.assertTrue(r["settings"]["energy_only"])
        self.assertEqual([q["name"] for q in r["data_points"][:2]], ["1-0.9", "1-0.95"])

    def test_control_file_replaces_input(self):
        d = os.path.join(self.tmp, "set")
        make_set(d, control="fit.ctl")
        # Without input and without the option: the run stops naming input.
        p = run([], d)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(b"'input'", p.stderr)
        p = run(["--control", "fit.ctl"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        shutil.copy(os.path.join(d, "fit.ctl"), os.path.join(d, "input"))
        self.assertEqual(run([], d).stdout, p.stdout)
        # Messages name the file as given.
        with open(os.path.join(d, "fit.ctl")) as f:
            lines = f.read().splitlines(True)
        lines[1] = "morse7\n"
        with open(os.path.join(d, "bad.ctl"), "w") as f:
            f.writelines(lines)
        p = run(["--control", "bad.ctl"], d)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(b"tarnel: bad.ctl:2: ", p.stderr)
        p = run(["--control", "missing.ctl"], d)
        self.assertIn(b"'missing.ctl'", p.stderr)
        # The control file is an input: no output may overwrite it.
        before = slurp(os.path.join(d, "fit.ctl"))
        p = run(["--control", "fit.ctl", "--csv", "fit.ctl", "--json", "r.json"], d)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(b"refusing to write", p.stderr)
        self.assertEqual(slurp(os.path.join(d, "fit.ctl")), before)

    def test_example_fit_runs_with_its_control_file(self):
        p = run(["-C", EXAMPLE, "--control", os.path.join(EXAMPLE, "input.fit"),
                 "--json", os.path.join(self.tmp, "r.json")], self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(self.tmp, "r.json")) as f:
            r = json.load(f)
        self.assertTrue(r["settings"]["numerical_derivatives"])


if __name__ == "__main__":
    EXAMPLE, = lib.take_arguments("S66X8_DIR")
    unittest.main()
