#!/usr/bin/env python3
"""Black-box tests of tarnel's command line: cli_test.py TARNEL [unittest args].

Runs the binary on the whole-run cases in scratch folders and checks the log,
the files the options write, the exit statuses and the progress display.
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import tarnel_testlib as lib
from tarnel_testlib import case_copy, expected, expected_stderr, run, snapshot


def final_parameters(log):
    lines = log.decode().splitlines()
    start = lines.index(" the final parameters are list here")
    return [[float(v) for v in l.split()[1:]] for l in lines[start + 1:]]


def energy_table(log):
    lines = log.decode().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("   Etotal"))
    rows = []
    for l in lines[start + 1:]:
        if l.startswith(" Nitera="):
            break
        rows.append([float(v) for v in l.split()])
    return rows


# The settings of the control file, in their order: each value stands on
# the line after its label line.
SETTINGS = ("potential_type", "first_data_point", "last_data_point",
            "max_coordinates", "input_file_type", "combination_rules",
            "energy_only", "coulomb", "numerical_derivatives",
            "numerical_step", "weighted", "gauss", "step", "max_steps",
            "convergence_limit")


def change_settings(folder, **values):
    """Sets control-file settings by name: change_settings(d, energy_only="T")."""
    control = os.path.join(folder, "input")
    with open(control) as f:
        lines = f.read().splitlines(True)
    assert all(l.strip() for l in lines[:2 * len(SETTINGS)]), "blank line in " + control
    for name, value in values.items():
        lines[2 * SETTINGS.index(name) + 1] = f"{value}\n"
    with open(control, "w") as f:
        f.writelines(lines)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-cli-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_log_is_the_same_with_and_without_options(self):
        name = "morse-analytic-comb-mol-weighted-coulomb"
        d = case_copy(name, self.tmp)
        before = snapshot(d)
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        for args in ([], ["-q"], ["-j", "3", "--json", "../out/r.json"],
                     ["--save-parameters", os.path.join(out, "p.txt"), "-q"]):
            p = run(args, d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout, expected(name), args)
            # Options that make outputs judge the fit in full: standard
            # error gains lines; without them it stays as it was.
            if args in ([], ["-q"]):
                self.assertEqual(p.stderr, expected_stderr(name), args)
        self.assertEqual(snapshot(d), before)

    def test_directory_option_and_paths_from_the_start(self):
        name = "exp6-analytic-pair-mol"
        d = case_copy(name, self.tmp)
        p = run(["-C", d, "--json", "r.json"], self.tmp)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, expected(name))
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "r.json")))
        p = run(["-C", os.path.join(self.tmp, "missing")], self.tmp)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot change to directory", p.stderr)

    def test_results_file_matches_the_log(self):
        for name in ("morse-numeric-pair-xyz-weighted-coulomb",
                     "lj-energy-comb-mol-coulomb"):
            d = case_copy(name, self.tmp)
            p = run(["--json", "r.json"], d)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                r = json.load(f)
            log = p.stdout.decode()
            delta = re.search(r"delta\(1:2\)\s+(\S+)\s+(\S+)", log)
            self.assertEqual(r["statistics"]["mean_square_deviation"],
                             float(delta.group(1)))
            self.assertEqual(r["fit"]["gradient_norm"], float(delta.group(2)))
            self.assertEqual(r["fit"]["updates"],
                             int(re.search(r"Nitera=\s+(\d+)", log).group(1)))
            table = energy_table(p.stdout)
            self.assertEqual(len(r["data_points"]), len(table))
            for point, row in zip(r["data_points"], table):
                self.assertEqual(point["reference_minus_coulomb"], row[0])
                self.assertEqual(point["model_energy"], row[1])
                self.assertEqual(point["residual"],
                                 point["model_energy"] - point["reference_minus_coulomb"])
            own = [q for q in r["parameters"] if not q["derived"]]
            for q, final in zip(own, final_parameters(p.stdout)):
                self.assertEqual([q["after"][k] for k in "dra"], final)
            self.assertEqual(r["exit_status"], 0)
            self.assertIsNone(r["error"])
            if r["fit"]["derivatives"] != "none":
                self.assertEqual(len(r["fit"]["passes"]),
                                 r["fit"]["updates"] + (r["fit"]["end"] == "converged"))

    def test_results_file_after_a_stop(self):
        d = case_copy("bad-nopt-above-npara", self.tmp)
        p = run(["--json", "r.json"], d)
        self.assertEqual(p.returncode, 1)
        with open(os.path.join(d, "r.json")) as f:
            r = json.load(f)
        self.assertEqual(r["exit_status"], 1)
        self.assertIn("parameter.txt:1:", r["error"])
        self.assertFalse(r["completed"])
        self.assertEqual(r["settings"]["potential_type"], "morse")

    def test_saved_parameters_read_back_to_the_same_bits(self):
        pair_table = "3 2\nCH 0.3 3.3 12.0\nCC 0.4 3.8 12.5\nHH 0.2 2.9 11.0\n"
        for mode in ("comb", "pair"):
            d = case_copy("long-geometry-names-with-directories", self.tmp)
            if mode == "pair":
                change_settings(d, combination_rules="F")
                with open(os.path.join(d, "parameter.txt"), "w") as f:
                    f.write(pair_table)
            p = run(["--save-parameters", "../saved.txt"], d)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn(b"The maximum number of iteration", p.stdout)
            shutil.copy(os.path.join(self.tmp, "saved.txt"),
                        os.path.join(d, "parameter.txt"))
            # An energy-only run from the saved table reproduces the fitted
            # parameters and the energy table of the fit: bit for bit in
            # pair mode; with combination rules the reader passes every like
            # pair once through the rules, which may move its last bits.
            change_settings(d, energy_only="T")
            q = run([], d)
            self.assertEqual(q.returncode, 0, q.stderr)
            self.assertNotIn(b"The maximum number of iteration", q.stdout)
            got = [final_parameters(q.stdout), energy_table(q.stdout)]
            want = [final_parameters(p.stdout), energy_table(p.stdout)]
            if mode == "pair":
                self.assertEqual(got, want)
            else:
                for g_rows, w_rows in zip(got, want):
                    for g_row, w_row in zip(g_rows, w_rows):
                        for g_v, w_v in zip(g_row, w_row):
                            self.assertAlmostEqual(g_v, w_v, delta=1e-13 * abs(w_v))
            self.assertIn(b"optimize is:            2", q.stdout)  # nopt kept
            os.remove(os.path.join(self.tmp, "saved.txt"))
            shutil.rmtree(d)

    def test_options_never_overwrite_an_input(self):
        d = case_copy("lj-analytic-comb-xyz", self.tmp)
        before = snapshot(d)
        for target in ("parameter.txt", "QM.txt", "m1-0001.xyz"):
            if not os.path.exists(os.path.join(d, target)):
                continue
            p = run(["--save-parameters", target, "--json", "input"], d)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"refusing to write", p.stderr)
        self.assertEqual(snapshot(d), before)

    def test_gradient_check_on_every_form_in_both_modes(self):
        for name in ("morse-numeric-pair-xyz-weighted-coulomb",
                     "morse-analytic-comb-mol-weighted-coulomb",
                     "morse42-numeric-comb-xyz-weighted-coulomb",
                     "morse42-analytic-pair-xyz",
                     "lj-analytic-comb-xyz", "lj-numeric-pair-mol-weighted-coulomb",
                     "exp6-numeric-comb-mol-weighted", "exp6-analytic-pair-mol"):
            d = case_copy(name, self.tmp)
            p = run(["--check-gradient"], d)
            self.assertEqual(p.returncode, 0, name + p.stdout.decode()[-2000:])
            self.assertIn(b"gradient components agree to 1e-6 relative", p.stdout)
            self.assertNotIn(b"Nitera=", p.stdout)
            shutil.rmtree(d)

    @unittest.skipIf(not os.path.exists("/dev/full"), "no /dev/full")
    def test_a_log_that_cannot_be_written_is_no_success(self):
        d = case_copy("lj-analytic-comb-xyz", self.tmp)
        with open("/dev/full", "wb") as full:
            p = subprocess.run([lib.TARNEL], cwd=d, stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot write the log", p.stderr)

    def test_usage_errors_help_and_version(self):
        for args in (["--bogus"], ["-j"], ["-j", "x"], ["extra"]):
            p = run(args, self.tmp)
            self.assertEqual(p.returncode, 2, args)
            self.assertIn(b"usage: tarnel", p.stderr)
            self.assertEqual(p.stdout, b"")
        p = run(["--help"], self.tmp)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"--save-parameters", p.stdout)
        p = run(["--version"], self.tmp)
        self.assertEqual(p.returncode, 0)
        self.assertRegex(p.stdout, rb"^tarnel \d+\.\d+")

    def test_plot_holds_every_point_where_the_data_put_it(self):
        import xml.etree.ElementTree as ET
        for name, fit in (("morse-analytic-comb-mol-weighted-coulomb", True),
                          ("lj-energy-comb-mol-coulomb", False)):
            d = case_copy(name, self.tmp)
            p = run(["--plot", "fit.svg", "--json", "r.json"], d)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "r.json")) as f:
                r = json.load(f)
            svg = ET.parse(os.path.join(d, "fit.svg")).getroot()
            ns = "{http://www.w3.org/2000/svg}"
            points = [c for c in svg.iter(ns + "circle") if c.get("class") == "point"]
            self.assertEqual(len(points), len(r["data_points"]))
            # Pixels are one linear map of the data on each axis.
            for axis, key in (("cx", "data-reference"), ("cy", "data-model")):
                pts = sorted((float(c.get(key)), float(c.get(axis))) for c in points)
                (v0, p0), (v1, p1) = pts[0], pts[-1]
                for v, px in pts:
                    want = p0 + (v - v0) * (p1 - p0) / (v1 - v0) if v1 != v0 else p0
                    self.assertAlmostEqual(px, want, delta=0.01)
            for c, point in zip(points, r["data_points"]):
                self.assertEqual(float(c.get("data-model")), point["model_energy"])
            lines = [l for l in svg.iter(ns + "polyline") if l.get("class") == "norm"]
            if fit:
                self.assertEqual(len(lines[0].get("points").split()),
                                 len(r["fit"]["passes"]))
            else:
                self.assertEqual(lines, [])
            self.assertIn(r["settings"]["potential_type"], ET.tostring(svg, encoding="unicode"))
            if shutil.which("rsvg-convert"):
                png = os.path.join(self.tmp, name + ".png")
                subprocess.run(["rsvg-convert", os.path.join(d, "fit.svg"), "-o", png],
                               check=True)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_lammps_export_lines(self):
        d = case_copy("morse-analytic-comb-mol-weighted-coulomb", self.tmp)
        p = run(["--export-lammps", "pairs.in", "--lammps-cutoff", "10.5"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        self.assertIn("pair_style morse 10.5\n", text)
        npara = len(final_parameters(p.stdout))
        self.assertEqual(text.count("\npair_coeff "), npara * (npara + 1) // 2)
        d = case_copy("morse42-analytic-pair-xyz", self.tmp)
        p = run(["--export-lammps", "pairs.in", "--json", "r.json"], d)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(d, "pairs.in")) as f:
            text = f.read()
        self.assertRegex(text, r"\npair_style (hybrid/overlay )?table spline ")
        self.assertIn(" pairs.in.table PAIR_", text)
        self.assertTrue(os.path.exists(os.path.join(d, "pairs.in.table")))

    @unittest.skipIf(shutil.which("script") is None, "no script(1)")
    def test_progress_only_on_a_terminal(self):
        name = "morse-numeric-pair-xyz-weighted-coulomb"
        d = case_copy(name, self.tmp)
        # Not a terminal: nothing on standard error but the warnings.
        p = run([], d)
        self.assertEqual(p.stderr, expected_stderr(name))
        # Under a pseudo-terminal: the display is drawn and cleared; -q
        # keeps it away.
        typescript = os.path.join(self.tmp, "typescript")
        for quiet in (False, True):
            cmd = f"'{lib.TARNEL}' {'-q' if quiet else ''} >/dev/null"
            subprocess.run(["script", "-q", "-e", "-c", cmd, typescript],
                           cwd=d, check=True, stdin=subprocess.DEVNULL,
                           capture_output=True)
            with open(typescript, "rb") as f:
                shown = f.read()
            if quiet:
                # -q hides the display, never a warning.
                self.assertIn(b"tarnel: warning: ", shown)
                self.assertNotIn(b"tarnel:", re.sub(
                    rb"tarnel: warning: [^\n]*\n", b"", shown))
            else:
                self.assertIn(b"reading data point", shown)
                # Cleared after its last drawing.
                drawn = re.sub(rb"tarnel: warning: [^\n]*\n", b"", shown)
                self.assertGreater(drawn.rfind(b"\r\x1b[K"), drawn.rfind(b"tarnel: "))


if __name__ == "__main__":
    lib.take_arguments()
    unittest.main()
