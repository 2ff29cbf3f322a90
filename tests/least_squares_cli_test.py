#!/usr/bin/env python3
"""Black-box tests of --optimizer least-squares: least_squares_cli_test.py TARNEL.

Runs the binary on copies of the whole-run cases and checks the log layout,
the summary line, the ranges file, the results file and the gradient check.
"""
import json
import os
import shutil
import tempfile
import unittest

import tarnel_testlib as lib
from cli_test import final_parameters
from tarnel_testlib import case_copy, run

CASES = ("morse-numeric-pair-xyz-weighted-coulomb",
         "morse-analytic-comb-mol-weighted-coulomb",
         "morse42-numeric-comb-xyz-weighted-coulomb",
         "morse42-analytic-pair-xyz",
         "lj-analytic-comb-xyz", "lj-numeric-pair-mol-weighted-coulomb",
         "exp6-numeric-comb-mol-weighted", "exp6-analytic-pair-mol")

LS = ["--optimizer", "least-squares"]


def labels(case_dir):
    """The labels of the parameter table's entries, in order."""
    with open(os.path.join(case_dir, "parameter.txt")) as f:
        lines = f.read().splitlines()
    return [l.split()[0] for l in lines[1:] if l.split()]


class LeastSquares(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-lsq-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_log_layout_summary_and_threads(self):
        for name in CASES:
            d = case_copy(name, self.tmp)
            logs = []
            for threads in ("1", "2", "7"):
                p = run(LS + ["-j", threads], d)
                self.assertEqual(p.returncode, 0, name + p.stderr.decode())
                logs.append(p.stdout)
            self.assertEqual(logs[0], logs[1], name)
            self.assertEqual(logs[0], logs[2], name)
            log = logs[0].decode()
            self.assertIn("\n\n The least-squares fit ended: ", log, name)
            for key in (" Nitera=", " delta(1:2)", " gd(1:Nopt)",
                        " the final parameters are list here"):
                self.assertIn(key, log, name)
            self.assertRegex(p.stderr.decode(),
                             r"tarnel: least-squares: \d+ iterations, .*; "
                             r"RMSE \S+ -> \S+ kJ/mol(; prior \S+ % of the "
                             r"objective)?(; \d+ of \d+ starts at the best "
                             r"objective)?\n")
            q = run(LS + ["-q"], d)
            self.assertEqual(q.stdout, logs[0])
            self.assertNotIn(b"least-squares:", q.stderr)
            shutil.rmtree(d)

    def test_ranges_file(self):
        d = case_copy("morse-analytic-comb-mol-weighted-coulomb", self.tmp)
        first = labels(d)[0]
        with open(os.path.join(d, "ranges"), "w") as f:
            f.write("# comment\n\n%s a fixed\n%s r 0.5 1.0\n" % (first, first))
        p = run(LS + ["--bounds", "ranges", "-q", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertIn(b"tarnel: note: the start " + first.encode() + b" r",
                      p.stderr)
        params = final_parameters(p.stdout)
        self.assertLessEqual(params[0][1], 1.0)
        with open(os.path.join(d, "r.json")) as f:
            ls = json.load(f)["fit"]["least_squares"]
        self.assertNotIn(first + " a", ls["parameters"])
        self.assertIn(first + " r", ls["parameters"])
        self.assertEqual(len(ls["starts"]), 8)
        for bad, line in (("%s q 1 2\n" % first, 1), ("\n%s d 2 1\n" % first, 2),
                          ("%s d fixed 3\n" % first, 1), ("ZZ d 1 2\n", 1),
                          ("%s d one 2\n" % first, 1)):
            with open(os.path.join(d, "ranges"), "w") as f:
                f.write(bad)
            p = run(LS + ["--bounds", "ranges"], d)
            self.assertNotEqual(p.returncode, 0, bad)
            self.assertTrue(p.stderr.startswith(
                ("tarnel: ranges:%d: " % line).encode()),
                p.stderr)

    def test_prior_file(self):
        d = case_copy("morse-analytic-comb-mol-weighted-coulomb", self.tmp)
        first = labels(d)[0]
        with open(os.path.join(d, "priors"), "w") as f:
            f.write("# LABEL PARAM CENTRE WIDTH\n\n%s d 0.5 1\n" % first)
        p = run(LS + ["--prior", "priors", "-q", "--json", "r.json"], d)
        self.assertIn(p.returncode, (0, 3), p.stderr.decode())
        with open(os.path.join(d, "r.json")) as f:
            ls = json.load(f)["fit"]["least_squares"]
        at = ls["parameters"].index(first + " d")
        self.assertEqual(ls["prior"]["centres"][at], 0.5)
        self.assertEqual(ls["prior"]["widths"][at], 1.0)
        self.assertGreater(ls["prior"]["share"], 0.0)
        self.assertLess(ls["prior"]["share"], 1.0)
        self.assertIn("projected_gradient", ls)
        bare = run(LS + ["--prior", "none", "-q", "--json", "n.json"], d)
        with open(os.path.join(d, "n.json")) as f:
            self.assertIsNone(json.load(f)["fit"]["least_squares"]["prior"])
        # The descent names it among the options it does not read.
        descent = run(["--prior", "priors"], d)
        self.assertIn(b"--prior: not used by the descent optimizer",
                      descent.stderr)
        # An input no output may take.
        clash = run(LS + ["--prior", "priors", "--json", "priors"], d)
        self.assertNotEqual(clash.returncode, 0)
        for bad, line in (("%s d\n" % first, 1), ("%s d 1 0\n" % first, 1),
                          ("* r start 0\n", 1), ("%s a 1 2 3\n" % first, 1),
                          ("\nZZ d 1 1\n", 2), ("%s q 1 1\n" % first, 1),
                          ("# c\n%s d x 1\n" % first, 2)):
            with open(os.path.join(d, "priors"), "w") as f:
                f.write(bad)
            p = run(LS + ["--prior", "priors"], d)
            self.assertNotEqual(p.returncode, 0, bad)
            self.assertTrue(p.stderr.startswith(
                ("tarnel: priors:%d: " % line).encode()), p.stderr)

    def test_prior_lines_results_file_and_continuation(self):
        d = case_copy("morse-analytic-comb-mol-weighted-coulomb", self.tmp)
        plain = run(LS + ["-q", "--json", "n.json"], d)
        with open(os.path.join(d, "n.json")) as f:
            fitted = json.load(f)["fit"]["least_squares"]["parameters"]
        first, second = fitted[0].split()[0], fitted[-1].split()[0]
        with open(os.path.join(d, "priors"), "w") as f:
            # The named line wins over the wildcard, whatever the order.
            f.write("%s d start 0.25\n* d 0.5\n%s r 3.1 0.2\n" %
                    (first, second))
        p = run(LS + ["--prior", "priors", "-q", "--json", "r.json",
                      "--save-parameters", "saved.txt"], d)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(d, "r.json")) as f:
            ls = json.load(f)["fit"]["least_squares"]
        names, prior = ls["parameters"], ls["prior"]
        widths = dict(zip(names, prior["widths"]))
        centres = dict(zip(names, prior["centres"]))
        starts = dict(zip(names, ls["starts"][0]["start"]))
        self.assertEqual(widths[first + " d"], 0.25)
        self.assertEqual(centres[first + " d"], starts[first + " d"])
        self.assertEqual(widths[second + " d"], 0.5)
        self.assertEqual((centres[second + " r"], widths[second + " r"]),
                         (3.1, 0.2))
        self.assertEqual(widths[second + " a"], 0.4)  # the default
        # The results file as --prior gives the same priors and fit.
        again = run(LS + ["--prior", "r.json", "-q", "--json", "s.json"], d)
        self.assertEqual(again.returncode, 0, again.stderr.decode())
        with open(os.path.join(d, "s.json")) as f:
            ls2 = json.load(f)["fit"]["least_squares"]
        self.assertEqual(ls2["prior"]["centres"], prior["centres"])
        self.assertEqual(ls2["prior"]["widths"], prior["widths"])
        self.assertEqual(ls2["values"], ls["values"])
        # Continued from the saved table: the centres stay, and the fit
        # ends where it was.
        shutil.copy(os.path.join(d, "saved.txt"),
                    os.path.join(d, "parameter.txt"))
        cont = run(LS + ["-q", "--json", "t.json"], d)
        self.assertEqual(cont.returncode, 0, cont.stderr.decode())
        with open(os.path.join(d, "t.json")) as f:
            ls3 = json.load(f)["fit"]["least_squares"]
        self.assertEqual(ls3["prior"]["centres"], prior["centres"])
        for a, b in zip(ls3["values"], ls["values"]):
            self.assertAlmostEqual(a, b, delta=1e-5 * abs(b))
        # The descent reads the same table, its log as before.
        plain = run([], d)
        self.assertEqual(plain.returncode, 0, plain.stderr.decode())
        with open(os.path.join(d, "r.json"), "w") as f:
            f.write('{"fit": {}}')
        bad = run(LS + ["--prior", "r.json"], d)
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn(b"r.json: expected a results file", bad.stderr)

    def test_results_file_and_starts(self):
        d = case_copy("exp6-analytic-pair-mol", self.tmp)
        p = run(LS + ["--starts", "4", "--seed", "7", "--loss", "soft_l1",
                      "--loss-scale", "2", "-q", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(d, "r.json")) as f:
            ls = json.load(f)["fit"]["least_squares"]
        self.assertEqual(len(ls["starts"]), 4)
        m = len(ls["parameters"])
        self.assertEqual(len(ls["standard_errors"]), m)
        self.assertEqual(len(ls["correlations"]), m)
        finite = [s["objective_after"] for s in ls["starts"] if s["finite"]]
        self.assertEqual(ls["starts"][ls["best_start"]]["objective_after"],
                         min(finite))
        self.assertEqual(ls["iterations"], len(ls["cost_per_iteration"]) - 1)
        again = run(LS + ["--starts", "4", "--seed", "7", "--loss", "soft_l1",
                          "--loss-scale", "2", "-q"], d)
        self.assertEqual(again.stdout, p.stdout)

    def test_gradient_check_of_the_objective(self):
        for name in CASES:
            d = case_copy(name, self.tmp)
            p = run(LS + ["--check-gradient"], d)
            self.assertEqual(p.returncode, 0, name + p.stdout.decode()[-2000:])
            self.assertIn(b"gradient components agree", p.stdout)
            self.assertIn(b" least-squares gradient check: the gradient of "
                          b"the objective", p.stdout)
            descent = run(["--check-gradient"], d).stdout
            self.assertIn(b" descent gradient check: the descent's "
                          b"derivative sums", descent)
            self.assertEqual(b"not the gradient of the objective" in descent,
                             "-comb-" in name, name)
            shutil.rmtree(d)


if __name__ == "__main__":
    lib.take_arguments()
    unittest.main()
