#!/usr/bin/env python3
"""The HTML report (--report) as a browser shows it: report_test.py TARNEL.

A fit of the ten dissociation curves of tables_test.py, one point named
with markup and a byte that is no UTF-8. The page must be valid UTF-8 with
every name escaped, hold every section, fetch nothing, and agree with the
results file; Debian's chromium, when installed, loads it headless without
console errors and draws it at 1280 px.
"""
import html.parser
import json
import re
import shlex
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tables_test as tt  # noqa: E402
import tarnel_testlib as lib  # noqa: E402

TARNEL = None
CHROMIUM = shutil.which("chromium")
SECTIONS = ["settings", "parameters", "warnings", "errors", "parity",
            "curves", "convergence"]
HOSTILE = b"<b>Bz&Bz 'x' \"y\" \xff</b>"


class Page(html.parser.HTMLParser):
    """The ids, the elements and the attributes that could load anything."""

    def __init__(self):
        super().__init__()
        self.ids, self.tags, self.loads, self.text = [], [], [], []
        self.open = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for name, value in attrs:
            if name == "id":
                self.ids.append(value)
            if name in ("src", "href") and not (value or "").startswith("#"):
                self.loads.append((tag, name, value))

    def handle_data(self, data):
        self.text.append(data)


def chromium(args, cwd):
    profile = tempfile.mkdtemp(prefix="tarnel-chromium-")
    try:
        return subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--user-data-dir=" + profile,
             "--enable-logging=stderr", "--v=0"] + args,
            cwd=cwd, capture_output=True, text=True, errors="replace",
            timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-report-")
        cls.d = os.path.join(cls.tmp, "set")
        tt.make_set(cls.d, coulomb=True)
        # A fit, and the first point's name hostile to a page.
        path = os.path.join(cls.d, "input")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("(T or F)\nT\nsubtract", "(T or F)\nF\nsubtract"))
        path = os.path.join(cls.d, "QM.txt")
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        lines[0] = lines[0].split(b" ")[0] + b" " + HOSTILE
        with open(path, "wb") as f:
            f.write(b"\n".join(lines))
        cls.run_ = subprocess.run(
            [TARNEL, "-q", "--report", "r.html", "--json", "r.json",
             "--optimizer", "least-squares"], cwd=cls.d, capture_output=True)
        with open(os.path.join(cls.d, "r.html"), "rb") as f:
            cls.raw = f.read()
        with open(os.path.join(cls.d, "r.json")) as f:
            cls.results = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_page_holds_every_section_and_fetches_nothing(self):
        self.assertEqual(self.run_.returncode, 0, self.run_.stderr)
        page = Page()
        page.feed(self.raw.decode("utf-8"))  # strict: valid UTF-8
        for id_ in SECTIONS:
            self.assertIn(id_, page.ids)
        self.assertEqual(page.loads, [])
        self.assertNotIn("script", page.tags)
        self.assertNotIn("link", page.tags)
        self.assertNotIn(b"http:", self.raw.replace(
            b"http://www.w3.org/2000/svg", b""))
        # Four pictures inline: residual against separation, parity,
        # curves, convergence.
        self.assertEqual(page.tags.count("svg"), 4)

    def test_names_are_escaped_and_repaired(self):
        # The name is a tooltip of its point: markup as text, the stray
        # byte as U+FFFD.
        self.assertNotIn(b"<b>Bz", self.raw)
        page = Page()
        page.feed(self.raw.decode("utf-8"))
        self.assertIn("<b>Bz&Bz 'x' \"y\" \ufffd</b>", page.text)

    def test_figures_agree_with_the_results_file(self):
        text = self.raw.decode("utf-8")
        errors = self.results["errors"]
        self.assertEqual(len(errors["curves"]), 10)
        for c in errors["curves"]:
            self.assertIn("%.6g" % c["rmse"], text)
        self.assertIn("%.6g" % errors["sets"][0]["rmse"], text)
        ls = self.results["fit"]["least_squares"]
        for se in ls["standard_errors"]:
            self.assertIn("NaN" if se is None else "%.6g" % se, text)
        self.assertIn("least-squares with analytic derivatives", text)

    @unittest.skipIf(CHROMIUM is None, "chromium (Debian package chromium) "
                     "is not installed; scripts/install-deps.sh test does")
    def test_a_browser_loads_and_draws_it(self):
        url = "file://" + os.path.join(self.d, "r.html")
        p = chromium(["--dump-dom", url], self.d)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        for id_ in SECTIONS:
            self.assertIn('id="%s"' % id_, p.stdout)
        console = [l for l in p.stderr.splitlines() if "CONSOLE" in l]
        self.assertEqual(console, [])
        shot = os.path.join(self.tmp, "shot.png")
        p = chromium(["--hide-scrollbars", "--window-size=1280,4000",
                      "--screenshot=" + shot, url], self.d)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        with open(shot, "rb") as f:
            png = f.read(24)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1280, 4000))


class ReportSettings(unittest.TestCase):
    """The settings a fit used, from its record: every option that changed
    it shown, and the run repeated from what the page shows."""

    def test_every_setting_shown_and_the_run_repeats(self):
        tmp = tempfile.mkdtemp(prefix="tarnel-report-settings-")
        self.addCleanup(shutil.rmtree, tmp)
        d = os.path.join(tmp, "set")
        tt.make_set(d, coulomb=True)
        path = os.path.join(d, "input")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("(T or F)\nT\nsubtract", "(T or F)\nF\nsubtract"))
        with open(os.path.join(tmp, "my priors.txt"), "w") as f:
            f.write("C d 0.5 0.25\n")
        args = ["-C", "set", "-q", "--optimizer", "least-squares",
                "--loss", "huber", "--loss-scale", "2", "--starts", "2",
                "--seed", "7", "--prior", "my priors.txt",
                "--max-iterations", "40", "--bootstrap", "2",
                "--validate", "set"]
        outputs = ["--report", "r.html", "--json", "r.json"]
        run = subprocess.run([TARNEL] + args + outputs, cwd=tmp,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(tmp, "r.html"), encoding="utf-8") as f:
            page = f.read()
        settings = page[page.index('<section id="settings">'):
                        page.index('<section id="parameters">')]
        rows = dict(re.findall(r"<tr><th>([^<]*)</th><td>([^<]*)</td>",
                               settings))
        rows = {html.unescape(k): html.unescape(v) for k, v in rows.items()}
        self.assertEqual(rows["objective"], "huber loss (scale 2 kJ/mol)")
        self.assertEqual(rows["starts, seed"], "2, 7")
        self.assertTrue(rows["priors"].startswith("from my priors.txt: "),
                        rows["priors"])
        self.assertIn("C d centre 0.5, width 0.25", rows["priors"])
        self.assertEqual(rows["iteration limit of a start"], "40")
        self.assertEqual(rows["bootstrap"], "2 resamples, seed 7")
        self.assertTrue(rows["validation set"].startswith("set ("))
        self.assertEqual(rows["directory"], "set")
        # The control file's descent settings play no part in this fit.
        self.assertNotIn("descent step", settings)
        # The command line as given, quoted for a shell, from where it
        # started: run again, it gives the same parameters.
        words = shlex.split(rows["command line"])
        self.assertEqual(words, ["tarnel"] + args + outputs)
        self.assertEqual(os.path.realpath(rows["started in"]),
                         os.path.realpath(tmp))
        again = [{"r.html": "again.html", "r.json": "again.json"}.get(w, w)
                 for w in words[1:]]
        again = subprocess.run([TARNEL] + again, cwd=rows["started in"],
                               capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        with open(os.path.join(tmp, "r.json")) as f:
            first = json.load(f)
        with open(os.path.join(tmp, "again.json")) as f:
            second = json.load(f)
        self.assertEqual(first["parameters"], second["parameters"])
        # The results file says which objective made its numbers.
        fs = first["fit_settings"]
        self.assertEqual(fs["objective"]["loss"], "huber")
        self.assertEqual(fs["objective"]["loss_scale"], 2)
        self.assertEqual(fs["objective"]["prior"]["file"], "my priors.txt")
        self.assertEqual((fs["seed"], fs["starts"], fs["iteration_limit"]),
                         (7, 2, 40))


class FitStory(unittest.TestCase):
    """A fit with --cross-validate 5 --bootstrap 20 --validate DIR: every
    part of the page that says what the fit is worth, read from the DOM
    the browser builds and checked against the results file."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-report-story-")
        for name in ("set", "check"):
            tt.make_set(os.path.join(cls.tmp, name), coulomb=True)
            path = os.path.join(cls.tmp, name, "input")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:  # a fit, not the energies alone
                f.write(text.replace("(T or F)\nT\nsubtract",
                                     "(T or F)\nF\nsubtract"))
        cls.args = ["-C", "set", "-q", "--optimizer", "least-squares",
                    "--cross-validate", "5", "--bootstrap", "20",
                    "--validate", "check"]
        outputs = ["--report", "r.html", "--json", "r.json"]
        cls.run_ = subprocess.run([TARNEL] + cls.args + outputs, cwd=cls.tmp,
                                  capture_output=True, text=True)
        with open(os.path.join(cls.tmp, "r.json")) as f:
            cls.results = json.load(f)
        with open(os.path.join(cls.tmp, "r.html"), encoding="utf-8") as f:
            cls.page = f.read()
        cls.dom = cls.page
        if CHROMIUM is not None:
            p = chromium(["--dump-dom",
                          "file://" + os.path.join(cls.tmp, "r.html")],
                         cls.tmp)
            cls.dom = p.stdout if p.returncode == 0 else ""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def part(self, id_):
        m = re.search(r'<(\w+)[^>]* id="%s"[^>]*>' % re.escape(id_),
                      self.dom)
        self.assertIsNotNone(m, id_)
        end = self.dom.index("</%s>" % m.group(1), m.end())
        return self.dom[m.start():end]

    def rows(self, id_, kj=False):
        """The cells' text; with kj, energies in kJ/mol alone."""
        body = self.part(id_)
        body = body[body.index("<tbody>"):]
        if kj:
            body = re.sub(r'<span class="kcal">[^<]*</span>', "", body)
        return [[html.unescape(re.sub(r"<[^>]+>", "", c)) for c in
                 re.findall(r"<td[^>]*>(.*?)</td>", r)]
                for r in re.findall(r"<tr[^>]*>(.*?)</tr>", body, re.S)]

    def kj(self, cell_html):
        return re.search(r'class="kj">([^<]*)<', cell_html).group(1)

    def test_the_run_and_the_browser(self):
        self.assertEqual(self.run_.returncode, 0, self.run_.stderr)
        if CHROMIUM is None:
            self.skipTest("chromium is not installed")
        self.assertIn('id="cross-validation"', self.dom)

    def test_cross_validation_per_fold_and_spread(self):
        cv = self.results["cross_validation"]
        summary = html.unescape(re.sub(r"<[^>]+>", " ",
                                       self.part("cv-summary")))
        self.assertIn("%.6g ± %.6g kJ/mol" % (cv["held_out_rmse_mean"],
                                               cv["held_out_rmse_sd"]),
                      summary)
        self.assertIn("kcal/mol", summary)
        folds = self.rows("cv-folds")
        self.assertEqual(len(folds), 5)
        for row, fold in zip(folds, cv["folds"]):
            self.assertEqual(int(row[0]), fold["fold"])
            self.assertEqual(int(row[1]), len(fold["held_out_curves"]))
            self.assertEqual(int(row[3]), fold["held_out_points"])
            # Both units in the cell: kJ/mol first, then over 4.184.
            self.assertTrue(row[5].startswith("%.6g" % fold["held_out_rmse"]))
            self.assertTrue(row[5].endswith("%.6g" % (fold["held_out_rmse"]
                                                      / 4.184)))
        spread = {r[0]: r for r in self.rows("cv-spread", kj=True)}
        for p in cv["parameter_spread"]:
            self.assertEqual(spread[p["parameter"]][2], "%.6g" % p["sd"])
        self.assertIn("not a confidence interval", self.part("cross-validation"))

    def test_priors_and_correlations(self):
        ls = self.results["fit"]["least_squares"]
        prior = ls["prior"]
        share = html.unescape(re.sub(r"<[^>]+>", "", self.part("prior-share")))
        total = ls["data_objective"] + prior["objective"]
        self.assertIn("%.3g %%" % (100 * prior["objective"] / total), share)
        rows = self.rows("priors", kj=True)
        self.assertEqual([r[0] for r in rows], ls["parameters"])
        for r, centre, width, se, value in zip(
                rows, prior["centres"], prior["widths"],
                ls["standard_errors"], ls["values"]):
            self.assertEqual(r[1], "%.6g" % centre)
            self.assertEqual(r[2], "%.6g" % width)
            by_prior = se / abs(value) > width / 2 ** 0.5
            self.assertEqual(r[5], "the prior" if by_prior else "the data")
        values = [float(v) for v in re.findall(
            r'data-value="([^"]*)"', self.part("correlations"))]
        flat = [c for row in ls["correlations"] for c in row] \
            if isinstance(ls["correlations"][0], list) else ls["correlations"]
        self.assertEqual(values, [float("nan") if c is None else c
                                  for c in flat])

    def test_quality_worst_points_and_residuals(self):
        points = self.results["data_points"]
        e = [p["reference_minus_coulomb"] for p in points]
        res = [p["residual"] for p in points]
        mean = sum(e) / len(e)
        r2 = 1 - sum(r * r for r in res) / sum((x - mean) ** 2 for x in e)
        rows = self.rows("r-squared")
        self.assertEqual(rows[0][2], "%.4f" % r2)
        self.assertEqual([r[1] for r in rows], ["training", "validation"])
        everything = points + self.results["validation_points"]
        worst = max(everything, key=lambda p: abs(p["residual"]))
        first = self.rows("worst-points")[0]
        self.assertEqual(first[0], worst["name"])
        self.assertTrue(first[6].startswith("%.6g" % worst["residual"]))
        dots = self.part("residual-separation").count("<circle")
        self.assertEqual(dots, len(everything))

    def test_unit_switch_and_which_interval(self):
        for id_ in ("unit-kj", "unit-kcal"):
            self.assertIn('id="%s"' % id_, self.dom)
        advice = self.part("which-interval")
        self.assertIn("bootstrap", advice)
        self.assertIn("independent", advice)

    def test_each_gradient_figure_by_its_own_name(self):
        # The least squares' passes follow its solver's gradient (priors
        # in); its end figures are the data's gradient and the projected
        # one that "converged" judges.
        fit = self.results["fit"]
        self.assertEqual(fit["gradient_norm_is"], "data gradient norm")
        self.assertEqual(fit["passes_gradient_norm_is"],
                         "objective gradient max-norm (priors included)")
        convergence = self.part("convergence")
        self.assertIn("objective gradient max-norm (priors included)",
                      convergence)
        self.assertNotIn(">gradient norm<", convergence)
        note = html.unescape(re.sub(r"<[^>]+>", "", self.part("gradients")))
        self.assertIn("data gradient norm %.6g" % fit["gradient_norm"], note)
        self.assertIn("scaled projected gradient %.6g" %
                      fit["least_squares"]["projected_gradient"], note)

    def test_kcal_mol_shows_every_energy_of_the_tables_in_kcal_mol(self):
        # The page with the switch on kcal/mol, and a script that writes
        # down what chromium shows of each table (innerText leaves out
        # what the style hides).
        if CHROMIUM is None:
            self.skipTest("chromium is not installed")
        tables = ["set-errors", "curve-errors", "parameter-table",
                  "cv-folds", "cv-spread", "priors", "worst-points"]
        script = ("<script>const seen = {};"
                  "for (const id of %s) { seen[id] = [...document"
                  ".getElementById(id).querySelectorAll('tr')].map("
                  "r => [...r.cells].map(c => c.innerText)); }"
                  "const p = document.createElement('pre'); p.id = 'seen';"
                  "p.textContent = JSON.stringify(seen);"
                  "document.body.append(p);</script>" % json.dumps(tables))
        page = self.page.replace('id="unit-kj" checked', 'id="unit-kj"')
        page = page.replace('id="unit-kcal"', 'id="unit-kcal" checked')
        page = page.replace("</body>", script + "</body>")
        path = os.path.join(self.tmp, "kcal.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        p = chromium(["--dump-dom", "file://" + path], self.tmp)
        m = re.search(r'<pre id="seen">(.*?)</pre>', p.stdout, re.S)
        self.assertIsNotNone(m, p.stderr[-2000:])
        seen = json.loads(html.unescape(m.group(1)))
        for id_ in tables:
            text = json.dumps(seen[id_])
            self.assertNotIn("kJ/mol", text, id_)
        self.assertIn("kcal/mol", " ".join(seen["set-errors"][0]))

        def kcal(v, format="%.6g"):
            return format % (v / 4.184)
        errors = self.results["errors"]
        for row, s in zip(seen["set-errors"][1:], errors["sets"]):
            self.assertEqual(row[2:], [str(s["points"]), kcal(s["rmse"]),
                                       kcal(s["mae"]),
                                       kcal(s["max_abs_residual"])])
        curves = {c["curve"]: c for c in errors["curves"]}
        self.assertEqual(len(seen["curve-errors"]) - 1, len(curves))
        for row in seen["curve-errors"][1:]:
            c = curves[int(row[0])]
            self.assertEqual(row[4:7], [kcal(c["rmse"]), kcal(c["mae"]),
                                        kcal(c["max_abs_residual"])])
        # Each fitted entry's final d, to ten digits.
        after = [p["after"]["d"] for p in self.results["parameters"]
                 if not p["derived"]]
        ends = [r for r in seen["parameter-table"][1:]
                if r[2] in ("fitted", "held")]
        self.assertEqual([r[3] for r in ends],
                         [kcal(d, "%.10g") for d in after])

    def test_the_options_shown_repeat_the_results_file(self):
        settings = self.page[self.page.index('<section id="settings">'):
                             self.page.index('<section id="parameters">')]
        rows = dict(re.findall(r"<tr><th>([^<]*)</th><td>([^<]*)</td>",
                               settings))
        words = shlex.split(html.unescape(rows["command line"]))
        again = [{"r.html": "again.html", "r.json": "again.json"}.get(w, w)
                 for w in words[1:]]
        run = subprocess.run([TARNEL] + again, cwd=self.tmp,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.tmp, "again.json")) as f:
            second = json.load(f)
        first = json.loads(json.dumps(self.results))
        for j in (first, second):
            del j["fit_settings"]["command_line"]
        self.assertEqual(first, second)


if __name__ == "__main__":
    lib.take_arguments()
    TARNEL = lib.TARNEL
    unittest.main()
