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
        # Three pictures inline: parity, curves, convergence.
        self.assertEqual(page.tags.count("svg"), 3)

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


if __name__ == "__main__":
    lib.take_arguments()
    TARNEL = lib.TARNEL
    unittest.main()
