#!/usr/bin/env python3
"""Black-box tests of several data sets: sets_test.py TARNEL S66X8_DIR.

The bundled S66x8 (66 dissociation curves of 8 points, one system after the
other) is split by whole curves into run directories: a fit on one half
with the other half as --train must equal the fit of the whole directory,
a --validate set must give the figures of an energy-only run with the
fitted parameters, and the folds of --cross-validate must follow the rule.
"""
import json
import math
import os
import re
import shutil
import tempfile
import unittest

import tarnel_testlib as lib
from tarnel_testlib import run

S66 = None  # the S66x8 folder, from the command line
LS = ["--optimizer", "least-squares"]
POINTS_PER_CURVE = 8
CURVES = 66


def split(dst, first, last, **options):
    """Points first..last (1-based) of S66x8 as the run directory dst."""
    return select(dst, range(first, last + 1), **options)


def select(dst, points, energy_only=False, parameter=None, form=None,
           rules=None):
    """The given points (1-based, in order) of S66x8 as the run directory
    dst."""
    os.makedirs(dst)
    for name in ("QM.txt", "molfile.txt", "molfile1.txt"):
        with open(os.path.join(S66, name)) as f:
            every = f.read().splitlines()
        lines = [every[k - 1] for k in points]
        with open(os.path.join(dst, name), "w") as f:
            f.write("\n".join(lines) + "\n")
        if name != "QM.txt":
            for geometry in lines:
                shutil.copy(os.path.join(S66, geometry.strip()), dst)
    with open(os.path.join(S66, "input")) as f:
        control = f.read().splitlines()
    # The values stand on the lines after their labels.
    control[3], control[5] = "1", str(len(lines))
    if energy_only:
        control[13] = "T"
    if form:
        control[1] = form
    if rules:
        control[11] = rules
    with open(os.path.join(dst, "input"), "w") as f:
        f.write("\n".join(control) + "\n")
    shutil.copy(parameter or os.path.join(S66, "parameter.txt"),
                os.path.join(dst, "parameter.txt"))
    return dst


def curve_point(c):
    """The first point (1-based) of curve c (0-based)."""
    return c * POINTS_PER_CURVE + 1


def system(name):
    """The S66 system of a point, from its name "SYSTEM-DISTANCE"."""
    return name.split("-")[0]


def without_range(log):
    """The log less the two echo lines of the data range, which differ
    between a directory and its half."""
    return [l for l in log.splitlines()
            if b"last number of data points" not in l
            and b"total number of data points" not in l]


class Sets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-sets-")
        t = cls.tmp
        half = curve_point(33) - 1
        cls.whole = split(os.path.join(t, "whole"), 1, 528)
        cls.a = split(os.path.join(t, "a"), 1, half)
        cls.b = split(os.path.join(t, "b"), half + 1, 528)
        # 24 curves and 42: weight 336/192 = 1.75 makes the objectives equal.
        cls.u1 = split(os.path.join(t, "u1"), 1, 192)
        cls.u2 = split(os.path.join(t, "u2"), 193, 528)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def json_of(self, args, cwd, name):
        path = os.path.join(self.tmp, name)
        p = run(args + ["--json", path], cwd)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(path) as f:
            return p, json.load(f)

    def test_split_fit_equals_whole_fit(self):
        # Each set's term is weight/points; with the first set's points n1
        # and the second's n2, weight n2/n1 gives each point the weight 1
        # of the whole directory's fit, exactly.
        cases = [(self.a, self.b, "", LS), (self.a, self.b, ":1", []),
                 (self.u1, self.u2, ":1.75", LS)]
        for main, other, weight, optimizer in cases:
            with self.subTest(main=main, weight=weight, optimizer=optimizer):
                pw, whole = self.json_of(optimizer + ["-q"], self.whole,
                                         "whole.json")
                ps, sets = self.json_of(
                    optimizer + ["-q", "--train", other + weight], main,
                    "split.json")
                self.assertEqual(without_range(pw.stdout),
                                 without_range(ps.stdout))
                self.assertEqual(whole["parameters"], sets["parameters"])
                self.assertEqual(
                    [p["model_energy"] for p in whole["data_points"]],
                    [p["model_energy"] for p in sets["data_points"]])
                # Every point's set and its line in its own files.
                with open(os.path.join(main, "QM.txt")) as f:
                    n1 = len(f.read().splitlines())
                self.assertEqual(
                    [(p["set"], p["line"]) for p in sets["data_points"]],
                    [(".", k) for k in range(1, n1 + 1)] +
                    [(other, k) for k in range(1, 528 - n1 + 1)])
                self.assertEqual([s["points"] for s in sets["sets"]],
                                 [n1, 528 - n1])

    def test_table_entries_are_judged_by_every_training_set(self):
        # The water dimer's curve holds no C or N; curve 3 (C, H, N, O)
        # as --train moves them, so neither stays at its start.
        water = split(os.path.join(self.tmp, "water"), 1, 8)
        third = split(os.path.join(self.tmp, "third"), 17, 24)
        for extra, unused in (([], ["C", "N"]), (["--train", third], [])):
            with self.subTest(extra):
                p = run(LS + ["-q"] + extra, water)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                named = sorted(
                    re.search(r"entry \d+ '(\w+)' takes no atom pair",
                              line).group(1)
                    for line in p.stderr.decode().splitlines()
                    if "takes no atom pair" in line)
                self.assertEqual(named, unused, p.stderr.decode())

    def test_directories_are_taken_from_the_start(self):
        # With -C the main directory changes, a set's name does not.
        p = run(LS + ["-q", "-C", "a", "--train", "b", "--json", "c.json"],
                self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(self.tmp, "c.json")) as f:
            j = json.load(f)
        self.assertEqual([(s["directory"], s["points"]) for s in j["sets"]],
                         [("a", 264), ("b", 264)])
        # And a missing file of a set is named as inside it.
        os.makedirs(os.path.join(self.tmp, "empty"))
        shutil.copy(os.path.join(self.a, "input"),
                    os.path.join(self.tmp, "empty", "input"))
        p = run(LS + ["-q", "-C", "a", "--train", "empty"], self.tmp)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("empty/QM.txt", p.stderr.decode())

    def test_set_figures_and_the_table(self):
        p, j = self.json_of(LS + ["--train", self.b + ":2"], self.a,
                            "figures.json")
        points = j["data_points"]
        for s in j["sets"]:
            res = [q["residual"] for q in points if q["set"] == s["directory"]]
            self.assertEqual(s["points"], len(res))
            self.assertAlmostEqual(
                s["rmse"], math.sqrt(sum(r * r for r in res) / len(res)),
                delta=1e-12 * s["rmse"])
            self.assertAlmostEqual(s["mae"],
                                   sum(abs(r) for r in res) / len(res),
                                   delta=1e-12 * s["mae"])
            self.assertEqual(s["max_abs_residual"], max(abs(r) for r in res))
            weight = 1.0 if s["directory"] == "." else 2.0
            self.assertEqual(s["weight"], weight)
            self.assertAlmostEqual(
                s["weighted_objective"],
                weight * sum(r * r for r in res) / len(res),
                delta=1e-9 * s["weighted_objective"])
        # Each point's weight in the fit: 1 for a's, 2 * 264/264 for b's.
        self.assertEqual({(q["set"], q["weight"]) for q in points},
                         {(".", 1.0), (self.b, 2.0)})
        table = p.stderr.decode()
        self.assertRegex(table, r"set +role +points +RMSE +MAE")
        self.assertRegex(table, r"\. +train +264 ")
        self.assertRegex(table, re_escape(self.b) + r" +train +264 ")
        quiet = run(LS + ["-q", "--train", self.b], self.a)
        # Without the table; the fit's warnings stay.
        self.assertNotIn(b"RMSE", quiet.stderr)
        for line in quiet.stderr.splitlines():
            self.assertTrue(line.startswith((b"tarnel: warning: ",
                                             b"tarnel: note: ")), line)

    def assert_figures_of(self, s, res):
        """The set figures s are those of the residuals res, summed in
        point order as the run sums."""
        sq = 0.0
        ab = 0.0
        for r in res:
            sq += r * r
            ab += abs(r)
        self.assertEqual(s["points"], len(res))
        self.assertEqual(s["rmse"], math.sqrt(sq / len(res)))
        self.assertEqual(s["mae"], ab / len(res))
        self.assertEqual(s["max_abs_residual"], max(abs(r) for r in res))

    def test_validation_equals_energy_only_run(self):
        # Exactly, with the parameter table as read: an energy-only main
        # run judges b with the table b holds.
        plain = split(os.path.join(self.tmp, "plain"), 1, 264,
                      energy_only=True)
        _, j = self.json_of(["-q", "--validate", self.b], plain,
                            "judged.json")
        check = split(os.path.join(self.tmp, "check"), curve_point(33), 528,
                      energy_only=True)
        _, energy = self.json_of(["-q"], check, "energy.json")
        self.assertEqual([q["model_energy"] for q in j["validation_points"]],
                         [q["model_energy"] for q in energy["data_points"]])
        self.assert_figures_of(j["sets"][1],
                               [q["residual"] for q in energy["data_points"]])
        self.assertEqual(j["sets"][1]["rmse"], energy["statistics"]["rmse"])

        # After a fit, through --save-parameters: with combination rules
        # the like pairs of a table pass through the rules as it is read,
        # which may move a shape parameter in its last digit, so to 1e-12.
        fitted = os.path.join(self.tmp, "fitted.txt")
        csv = os.path.join(self.tmp, "v.csv")
        p, j = self.json_of(LS + ["-q", "--validate", self.b,
                                  "--save-parameters", fitted, "--csv", csv],
                            self.a, "validate.json")
        check = split(os.path.join(self.tmp, "check-fitted"),
                      curve_point(33), 528, energy_only=True,
                      parameter=fitted)
        _, energy = self.json_of(["-q"], check, "energy-fitted.json")
        judged = j["validation_points"]
        for q, e in zip(judged, energy["data_points"]):
            self.assertAlmostEqual(q["model_energy"], e["model_energy"],
                                   delta=1e-12 * abs(e["model_energy"]))
        self.assertEqual(len(judged), len(energy["data_points"]))
        self.assertEqual({q["set"] for q in judged}, {self.b})
        s = j["sets"][1]
        self.assertEqual((s["directory"], s["role"], s["points"]),
                         (self.b, "validate", 264))
        self.assertAlmostEqual(s["rmse"], energy["statistics"]["rmse"],
                               delta=1e-12 * s["rmse"])
        self.assert_figures_of(s, [q["residual"] for q in judged])
        # Only the training points are fitted: the fit is that of a alone.
        _, alone = self.json_of(LS + ["-q"], self.a, "alone.json")
        self.assertEqual(alone["parameters"], j["parameters"])
        with open(csv) as f:
            rows = f.read().splitlines()
        self.assertTrue(rows[0].endswith(",weight,curve,separation,set,role"))
        self.assertEqual(len(rows), 1 + 528)
        self.assertTrue(rows[1].endswith(",.,train"))
        self.assertTrue(rows[-1].endswith("," + self.b + ",validate"))

    def test_folds_follow_whole_curves(self):
        args = LS + ["-q", "--train", self.b, "--cross-validate", "5"]
        _, j1 = self.json_of(args + ["-j", "1"], self.a, "cv1.json")
        _, j7 = self.json_of(args + ["-j", "7"], self.a, "cv7.json")
        cv = j1["cross_validation"]
        self.assertEqual(cv, j7["cross_validation"])
        self.assertEqual(cv["curves"], CURVES)
        folds = cv["point_folds"]
        self.assertEqual(len(folds), 528)
        # Curve c of the S66 systems in order goes to fold c mod 5 + 1.
        names = [p["name"] for p in j1["data_points"]]
        for k, (name, fold) in enumerate(zip(names, folds)):
            c = k // POINTS_PER_CURVE
            self.assertEqual(system(name), str(c + 1))
            self.assertEqual(fold, c % 5 + 1, name)
        for f, fold in enumerate(cv["folds"]):
            # Curves counted from 1, as the folds and the plot count them.
            held = [c + 1 for c in range(CURVES) if c % 5 == f]
            self.assertEqual(fold["held_out_curves"], held)
            self.assertEqual(fold["held_out_points"], 8 * len(held))
            self.assertEqual(fold["train_points"], 528 - 8 * len(held))
            self.assertEqual(fold["sets"], [".", self.b])
        rmse = [f["held_out_rmse"] for f in cv["folds"]]
        mean = sum(rmse) / 5
        self.assertAlmostEqual(cv["held_out_rmse_mean"], mean, delta=1e-12)
        self.assertAlmostEqual(
            cv["held_out_rmse_sd"],
            math.sqrt(sum((r - mean) ** 2 for r in rmse) / 4), delta=1e-12)
        # Weight 1 for every point: b weighs 1 * 264/264.
        self.assertEqual({(p["set"], p["weight"]) for p in j1["data_points"]},
                         {(".", 1.0), (self.b, 1.0)})
        # The fit on all points is the one without folds.
        _, plain = self.json_of(LS + ["-q", "--train", self.b], self.a,
                                "plain.json")
        self.assertEqual(plain["parameters"], j1["parameters"])

    def test_a_fold_is_the_fit_of_the_other_folds(self):
        # One directory: every point weighs 1 in every fold. Fold 2 of 5
        # holds out curves 1, 6, 11, ...; a directory of the other curves
        # validated on those must agree (the fold's held-out points weigh 0
        # in its sums, so the bits may differ).
        _, j = self.json_of(LS + ["-q", "--cross-validate", "5"], self.whole,
                            "cv-whole.json")
        fold = j["cross_validation"]["folds"][1]
        held = [k for k in range(1, 529)
                if (k - 1) // POINTS_PER_CURVE % 5 == 1]
        train = [k for k in range(1, 529) if k not in held]
        rest = select(os.path.join(self.tmp, "rest"), train)
        out = select(os.path.join(self.tmp, "held-out"), held)
        _, v = self.json_of(LS + ["-q", "--validate", out], rest,
                            "cv-check.json")
        for mine, theirs in ((fold["train_rmse"], v["sets"][0]["rmse"]),
                             (fold["held_out_rmse"], v["sets"][1]["rmse"]),
                             (fold["held_out_mae"], v["sets"][1]["mae"])):
            self.assertAlmostEqual(mine, theirs, delta=1e-6 * theirs)
        self.assertEqual(fold["held_out_points"], len(held))

    def test_faults_stop_before_any_output(self):
        t = self.tmp
        lj = split(os.path.join(t, "lj"), 1, 8, form="lj")
        pair = split(os.path.join(t, "pair"), 1, 8, rules="F")
        missing = os.path.join(t, "nowhere")
        cases = [
            (["--train", missing],
             "cannot read the data set directory '%s': no such directory"
             % missing, True),
            (["--validate", missing],
             "cannot read the data set directory '%s': no such directory"
             % missing, True),
            (["--train", lj],
             "%s/input:2: the potential type is 'lj', but the main control "
             "file 'input' has 'morse'" % lj, True),
            (["--validate", pair],
             "%s/input: pair mode, but the main control file 'input' sets "
             "combination-rule mode" % pair, True),
            (["--train", self.b + ":0"],
             "option '--train' needs DIR or DIR:WEIGHT with a positive "
             "weight, not '%s:0'" % self.b, True),
            (["--train", self.b + ":much"],
             "option '--train' needs DIR or DIR:WEIGHT with a positive "
             "weight, not '%s:much'" % self.b, True),
            (["--cross-validate", "1"],
             "option '--cross-validate' needs a number of folds from 2 to "
             "100000, not '1'", True),
            # The curves are known once the points are read: the control
            # echo stands in the log.
            (["--train", self.b, "--cross-validate", "67"],
             "--cross-validate 67: the training points form only 66 curves",
             False),
        ]
        for args, message, silent in cases:
            with self.subTest(args=args):
                out = os.path.join(t, "out")
                os.makedirs(out)
                targets = [os.path.join(out, n) for n in
                           ("p.txt", "t.csv", "t.svg")]
                p = run(LS + args + ["--save-parameters", targets[0],
                                     "--csv", targets[1], "--plot",
                                     targets[2]], self.a)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr.decode())
                self.assertEqual(os.listdir(out), [])
                if silent:
                    self.assertEqual(p.stdout, b"")
                shutil.rmtree(out)

    def test_inputs_of_other_sets_are_protected(self):
        for target in ("parameter.txt", "QM.txt", "m1-0300.xyz"):
            with self.subTest(target=target):
                path = os.path.join(self.b, target)
                with open(path, "rb") as f:
                    before = f.read()
                p = run(LS + ["-q", "--validate", self.b, "--csv", path],
                        self.a)
                self.assertNotEqual(p.returncode, 0)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_plot_colours_sets(self):
        svg = os.path.join(self.tmp, "sets.svg")
        p = run(LS + ["-q", "--train", self.u2, "--validate", self.b,
                      "--plot", svg], self.u1)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(svg) as f:
            text = f.read()
        self.assertIn('class="sets"', text)
        # Hollow in the parity and residual panels, and in the legend.
        self.assertEqual(text.count('fill="none" stroke="#2ca02c"'),
                         2 * 264 + 1)
        self.assertEqual(text.count('class="point" cx'), 528 + 264)
        for name in (".", self.u2, self.b + " (validation)"):
            self.assertIn(">" + name + "<", text)


def re_escape(s):
    import re
    return re.escape(s)


if __name__ == "__main__":
    S66, = lib.take_arguments("S66X8_DIR")
    unittest.main()
