#!/usr/bin/env python3
"""Every optimiser through the same run: fit_strategy_test.py TARNEL.

A fold of a cross-validation is fitted on its own training points, so that
it equals a run that read those points alone; a signal stops a
least-squares fit as it stops the descent, with every file written; fit
options that nothing in the run reads are named on standard error.
"""
import json
import os
import shutil
import signal
import tempfile
import unittest

import safety_test  # its terminal runner and control-file editor
import tarnel_testlib as lib
from tarnel_testlib import copy_of
from safety_test import set_control

EXAMPLE = None  # the bundled S66x8 folder, from the command line


def run(args, cwd):
    return lib.run(args, cwd, text=True)


def own_parameters(results):
    """The fitted d, r, a of the optimised entries, in entry order."""
    out = []
    for p in results["parameters"]:
        if p["optimized"]:
            out += [p["after"][k] for k in ("d", "r", "a")]
    return out


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)


class FoldsFitTheirOwnPoints(Case):
    def keep_points(self, d, keep):
        """Leaves in d only the data points numbered in `keep` (1-based)."""
        for name in ("QM.txt", "molfile.txt", "molfile1.txt"):
            path = os.path.join(d, name)
            with open(path) as f:
                lines = f.read().splitlines()
            with open(path, "w") as f:
                f.write("".join(lines[k - 1] + "\n" for k in keep))
        set_control(d, "number of the last data point used", str(len(keep)))

    def test_a_fold_equals_a_run_on_its_training_points(self):
        for optimizer in ("descent", "least-squares"):
            with self.subTest(optimizer=optimizer):
                d = copy_of(EXAMPLE, self.tmp, "cv-" + optimizer)
                r = run(["-q", "--optimizer", optimizer, "--cross-validate",
                         "5", "--json", "r.json"], d)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(d, "r.json")) as f:
                    cv = json.load(f)["cross_validation"]
                fold = 2
                keep = [k + 1 for k, f in enumerate(cv["point_folds"])
                        if f != fold]
                self.assertEqual(len(keep),
                                 cv["folds"][fold - 1]["train_points"])
                alone = copy_of(EXAMPLE, self.tmp, "alone-" + optimizer)
                self.keep_points(alone, keep)
                r = run(["-q", "--optimizer", optimizer, "--json", "r.json"],
                        alone)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(alone, "r.json")) as f:
                    separate = own_parameters(json.load(f))
                # Bit for bit: JSON numbers round-trip.
                self.assertEqual(cv["folds"][fold - 1]["fit"]["values"],
                                 separate)


class SignalsStopEveryOptimizer(Case):
    def test_a_signal_ends_a_least_squares_fit_with_its_files(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(sig=sig.name):
                d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                log = os.path.join(self.tmp, "log")
                code, shown = safety_test.run_on_terminal(
                    ["--optimizer", "least-squares", "--starts", "200",
                     "--json", "r.json", "--save-parameters", "s.txt",
                     "--csv", "t.csv"], d, log, columns=200, send=sig,
                    when=b"fit: iteration")
                self.assertEqual(code, status, shown[-300:])
                with open(log, "rb") as f:
                    text = f.read()
                self.assertIn(b"convergence limit", text)
                self.assertNotIn(b"Nitera", text)
                with open(os.path.join(d, "r.json")) as f:
                    r = json.load(f)
                self.assertTrue(r["interrupted"])
                self.assertEqual(r["exit_status"], status)
                self.assertEqual(r["fit"]["end"], "interrupted")
                starts = r["fit"]["least_squares"]["starts"]
                self.assertLess(len(starts), 200)
                # The parameters saved are those the results hold.
                with open(os.path.join(d, "s.txt")) as f:
                    # The entries; the fit's prior lines follow them.
                    rows = [l for l in f.read().splitlines()[1:]
                            if not l.startswith(("#", "prior "))]
                values = [float(v) for row in rows for v in row.split()[1:]]
                self.assertEqual(values, own_parameters(r))
                with open(os.path.join(d, "t.csv")) as f:
                    self.assertEqual(len(f.read().splitlines()), 529)

    def test_the_display_follows_the_iterations_and_is_cleared(self):
        d = copy_of(EXAMPLE, self.tmp)
        log = os.path.join(self.tmp, "log")
        code, shown = safety_test.run_on_terminal(
            ["--optimizer", "least-squares"], d, log, columns=200)
        self.assertEqual(code, 0)
        self.assertIn(b"fit: iteration", shown)
        self.assertNotIn(b"reading", shown.split(b"fit: iteration")[-1])
        # The summary stands on a line of its own: after a clear, or after
        # the line of a warning that cleared the display before it.
        before, _, _ = shown.partition(b"tarnel: least-squares:")
        self.assertTrue(before.endswith((b"\r\x1b[K", b"\n")), before[-120:])


class UnusedFitOptions(Case):
    def test_options_nothing_reads_are_named(self):
        energy_only = ("energy only", "T")
        cases = [
            # (control change, arguments, words on standard error)
            (None, ["--loss", "huber", "--seed", "3"],
             "--loss, --seed: not used by the descent optimizer"),
            (None, ["--bounds", "missing.txt"],
             "--bounds: not used by the descent optimizer"),
            (energy_only, ["--optimizer", "least-squares",
                           "--cross-validate", "3"],
             "--optimizer, --cross-validate: not used, since the control "
             "file 'input' asks for energies only (no fit)"),
        ]
        for control, args, words in cases:
            for strict in (False, True):
                with self.subTest(args=args, strict=strict):
                    d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
                    if control:
                        set_control(d, *control)
                    if "--bounds" in args:
                        with open(os.path.join(d, "missing.txt"), "w") as f:
                            f.write("# no ranges\n")
                    r = run(["-q", "--json", "r.json"] + (
                        ["--strict"] if strict else []) + args, d)
                    self.assertIn(words, r.stderr)
                    self.assertEqual(r.returncode, 1 if strict else 0,
                                     r.stderr)
                    self.assertNotIn("0-fold", r.stderr)


class FitWarningsReachTheUser(Case):
    def sulphur_only_in_unlike_pairs(self):
        """The example with the second molecules' oxygens renamed S: an S
        type the data hold in no S-S pair."""
        d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
        with open(os.path.join(d, "molfile1.txt")) as f:
            seconds = f.read().split()
        for name in set(seconds):
            path = os.path.join(d, name)
            with open(path) as f:
                lines = f.read().split("\n")
            lines[2:] = [("S" + l[1:]) if l.startswith("O ") else l
                         for l in lines[2:]]
            with open(path, "w") as f:
                f.write("\n".join(lines))
        path = os.path.join(d, "parameter.txt")
        with open(path) as f:
            lines = f.read().splitlines()
        lines[0] = "5 5"
        lines.append("S      0.251040   3.5000  12.00")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return d

    def test_named_on_stderr_in_the_results_and_the_exports(self):
        # The descent leaves S at its start (a note); the least-squares fit
        # without priors lets its d run away (a warning, "do not use"); with
        # its default priors the prior holds it (a note).
        words = [(["--optimizer", "descent"],
                  "note", "S cannot move in the descent: the data hold no "
                          "S-S distance"),
                 (["--optimizer", "least-squares", "--prior", "none"],
                  "warning", "S is not determined by its own pairs: the data "
                             "hold no S-S distance"),
                 (["--optimizer", "least-squares"],
                  "note", "S is set by its prior more than by its own pairs: "
                          "the data hold no S-S distance")]
        for options, severity, said in words:
            with self.subTest(options=options):
                d = self.sulphur_only_in_unlike_pairs()
                r = run(["-q"] + options + ["--json", "r.json",
                         "--export-lammps", "pairs.in", "--export-openmm",
                         "pairs.py"], d)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("tarnel: %s: %s" % (severity, said), r.stderr)
                with open(os.path.join(d, "r.json")) as f:
                    self.assertIn({"severity": severity, "text": said + ""},
                                  [dict(w, text=w["text"][:len(said)])
                                   for w in json.load(f)["warnings"]])
                for export in ("pairs.in", "pairs.py"):
                    with open(os.path.join(d, export)) as f:
                        lines = f.read().split("\n")
                    head = lines[:next(n for n, l in enumerate(lines)
                                       if not l.startswith("# "))]
                    self.assertTrue(any(l.startswith("# %s: %s" %
                                                     (severity, said))
                                        for l in head), lines[:3])
                if severity == "note":
                    continue
                strict = copy_of(d, self.tmp, "strict")
                for name in ("r.json", "pairs.in", "pairs.py"):
                    os.remove(os.path.join(strict, name))
                r = run(["-q", "--strict"] + options +
                        ["--export-lammps", "pairs.in"], strict)
                self.assertEqual(r.returncode, 1, r.stderr)
                # The first finding (O's, as the table lists it) stops it.
                self.assertIn(said.replace("S", "O"), r.stderr)
                self.assertNotIn("warning:", r.stderr)
                self.assertFalse(os.path.exists(os.path.join(strict,
                                                             "pairs.in")))

    def results(self, args, threads="1"):
        d = copy_of(EXAMPLE, tempfile.mkdtemp(dir=self.tmp))
        r = run(["-q", "-j", threads, "--json", "r.json"] + args, d)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, "r.json")) as f:
            return json.load(f)

    def test_bootstrap_intervals_are_reproducible_and_bracket_the_fit(self):
        args = ["--optimizer", "least-squares", "--bootstrap", "12",
                "--seed", "7"]
        one = self.results(args)
        self.assertEqual(one["bootstrap"], self.results(args, "7")["bootstrap"])
        other = self.results(args[:-1] + ["8"])["bootstrap"]
        self.assertNotEqual(one["bootstrap"]["intervals"], other["intervals"])
        b = one["bootstrap"]
        self.assertEqual((b["resamples"], b["curves"], b["failed"]),
                         (12, 66, 0))
        own = [p["after"] for p in one["parameters"] if p["optimized"]]
        fitted = [o[k] for o in own for k in "dra"]
        self.assertEqual(len(b["intervals"]), len(fitted))
        for i, v in zip(b["intervals"], fitted):
            self.assertLessEqual(i["low"], i["median"])
            self.assertLessEqual(i["median"], i["high"])
        # C's well depth is fixed by many pairs of every curve.
        c_d = b["intervals"][0]
        self.assertEqual(c_d["parameter"], "C d")
        self.assertLess(c_d["low"], fitted[0])
        self.assertGreater(c_d["high"], fitted[0])

    def test_folds_fitted_side_by_side_are_those_of_one_thread(self):
        args = ["--optimizer", "least-squares", "--cross-validate", "5"]
        one = self.results(args)["cross_validation"]
        self.assertEqual(one, self.results(args, "7")["cross_validation"])
        self.assertIn("not a standard error",
                      one["parameter_spread"][0]["what"])

    def test_cross_validation_gives_each_parameters_spread(self):
        cv = self.results(["--cross-validate", "4"])["cross_validation"]
        values = [f["fit"]["values"] for f in cv["folds"]]
        spread = cv["parameter_spread"]
        self.assertEqual(len(spread), len(values[0]))
        for n, s in enumerate(spread):
            column = [v[n] for v in values]
            mean = sum(column) / 4
            sd = (sum((x - mean) ** 2 for x in column) / 3) ** 0.5
            self.assertEqual(s["parameter"], "CHNO"[n // 3] + " " + "dra"[n % 3])
            self.assertAlmostEqual(s["mean"], mean, delta=1e-12 * abs(mean))
            self.assertAlmostEqual(s["sd"], sd, delta=1e-9 * abs(sd) + 1e-15)


class LeastSquaresEnds(Case):
    def test_a_tiny_loss_scale_still_moves_the_fit(self):
        d = copy_of(EXAMPLE, self.tmp)
        r = run(["-q", "--optimizer", "least-squares", "--loss", "cauchy",
                 "--loss-scale", "1e-6", "--json", "r.json"], d)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, "r.json")) as f:
            fit = json.load(f)["fit"]
        self.assertGreater(fit["updates"], 0)
        ls = fit["least_squares"]
        self.assertNotEqual(ls["starts"][0]["start"], ls["starts"][0]["end"])

    def test_a_start_that_is_not_finite_stops_the_fit(self):
        d = copy_of(EXAMPLE, self.tmp)
        path = os.path.join(d, "parameter.txt")
        with open(path) as f:
            lines = f.read().splitlines()
        words = lines[2].split()
        words[1] = "1e999"  # read as infinite
        lines[2] = " ".join(words)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = run(["-q", "--optimizer", "least-squares"], d)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot start the least-squares fit: %s d " % words[0],
                      r.stderr)
        self.assertNotIn("warning", r.stderr)


if __name__ == "__main__":
    [EXAMPLE] = lib.take_arguments("S66X8")
    unittest.main()
