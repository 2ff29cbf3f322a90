#!/usr/bin/env python3
"""Names that the input files give as bytes, in every output format:
hostile_names_test.py TARNEL.

Atom names, labels, point names and a set's folder name are bytes (invalid
UTF-8, control characters, U+FFFE, quotes, '&', '#', '$', blanks, a name cut
at 6 bytes inside a character). Every output must stay valid for its format:
the SVG parses as XML, the CSV is UTF-8 that pandas reads, the results file
is JSON, the OpenMM module compiles and keeps each name's bytes, and LAMMPS
(`lmp`, Debian's lammps) reads the export with its pair_style intact. The
LAMMPS table file's name goes into pair_coeff quoted as LAMMPS reads it, or
the export is refused with a warning.
"""
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_fixtures as fx  # noqa: E402

TARNEL = None
LMP = shutil.which("lmp") or shutil.which("lmp_serial")
try:
    import pandas
except ImportError:
    pandas = None

# What each name is: the name's bytes (at most 6, the width the program
# matches atom names at, but for the cut one).
NAMES = {
    "invalid UTF-8": b"C\xff\xfeq",
    "control character": b"C\x01\x1bq",
    "U+FFFE": "C\ufffe".encode(),
    "double quote": b'C"q',
    "single quote": b"C'q",
    "ampersand at the end": b"Cq&",
    "hash": b"C#q",
    "dollar": b"C$q",
    "blank": b"C q",
    "cut inside a character": "C\u03b1\u03b2\u03b3".encode(),  # 7 bytes
}


PAGE_TAGS = {"html", "head", "meta", "title", "style", "body", "h1", "h2",
             "h3", "p", "nav", "a", "section", "table", "thead", "tbody",
             "tr", "th", "td", "ul", "li", "svg", "rect", "line", "text",
             "circle", "g", "polyline", "strong",
             # The unit switch: two radio buttons and the values it shows.
             "input", "label", "span"}
PAGE_ATTRIBUTES = {"lang", "charset", "name", "content", "href", "id",
                   "class", "xmlns", "width", "height", "viewbox",
                   "font-family", "fill", "x", "y", "x1", "y1", "x2", "y2",
                   "stroke", "text-anchor", "font-size", "font-weight",
                   "transform", "stroke-dasharray", "cx", "cy", "r",
                   "fill-opacity", "data-point", "data-reference",
                   "data-model", "stroke-width", "points", "data-curve",
                   "data-rmse", "stroke-opacity",
                   # The unit switch, and the correlations' colours
                   # (numbers only) with their values.
                   "type", "checked", "for", "style", "data-value"}


class Tags(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.names, self.attributes = set(), set()

    def handle_starttag(self, tag, attrs):
        self.names.add(tag)
        self.attributes.update(a for a, _ in attrs)


def quoted(b):
    """A free-format value holding the bytes b."""
    return b'"' + b.replace(b'"', b'""') + b'"'


def write_run(d, name, form="lj"):
    """An energy-only run, combination rules, atoms C and `name`; the point
    names carry `name` too."""
    os.makedirs(d)
    first, second = [b"C", name, name], [b"C", b"C", name]
    with open(os.path.join(d, "molfile.txt"), "wb") as m1, \
            open(os.path.join(d, "molfile1.txt"), "wb") as m2, \
            open(os.path.join(d, "QM.txt"), "wb") as qm:
        for k, s in enumerate(fx.SEPARATIONS, 1):
            for file, names, shape, shift in (("a%d.xyz" % k, first, fx.FIRST, 0),
                                              ("b%d.xyz" % k, second, fx.SECOND, s)):
                with open(os.path.join(d, file), "wb") as f:
                    f.write(b"3\ngenerated\n")
                    for n, (x, y, z) in zip(names, shape):
                        f.write(quoted(n) + b" %.12f %.12f %.12f 0.0\n"
                                % (x + shift, y, z))
            m1.write(b"a%d.xyz\n" % k)
            m2.write(b"b%d.xyz\n" % k)
            qm.write(b"-%d.0 point " % k + name + b" end\n")
    with open(os.path.join(d, "parameter.txt"), "wb") as f:
        f.write(b"2 2\nC 0.3 3.0 11.0\n" + quoted(name) + b" 0.5 3.2 11.5\n")
    with open(os.path.join(d, "input"), "w") as f:
        f.write(fx.CONTROL.format(form=form, n=3, comb="T",
                                  coulomb="F"))


def lammps_reads(d, path):
    """Runs LAMMPS on the export with one atom of each type; returns its
    failure or None."""
    with open(path, "rb") as f:
        text = f.read()
    # Included under a plain name: the names inside are what is tested.
    with open(os.path.join(d, "export.in"), "wb") as f:
        f.write(text)
    types = max(int(l.split()[2]) for l in text.decode("utf-8").splitlines()
                if l.startswith("pair_coeff"))
    script = ["units real", "atom_style atomic", "boundary f f f",
              "region box block -20 20 -20 20 -20 20",
              "create_box %d box" % types, "mass * 1.0"]
    script += ["create_atoms %d single %d 0 0" % (t, 4 * t)
               for t in range(1, types + 1)]
    script += ["include export.in", "run 0",
               'print "PE $(pe:%.17g)"']
    with open(os.path.join(d, "in.check"), "w") as f:
        f.write("\n".join(script) + "\n")
    p = subprocess.run([LMP, "-in", "in.check", "-log", "none"], cwd=d,
                       capture_output=True, text=True, errors="replace")
    if p.returncode != 0 or "\nPE " not in p.stdout:
        return p.stdout[-1500:] + p.stderr
    return None


class HostileNames(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-names-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_every_format_stays_valid(self):
        for what, name in NAMES.items():
            with self.subTest(what):
                d = os.path.join(self.tmp, what.replace(" ", "-"))
                write_run(d, name)
                # The same run again as a validation set whose folder is
                # named with the bytes too.
                folder = os.path.join(os.fsencode(self.tmp), b"set " + name)
                shutil.copytree(os.fsencode(d), folder)
                p = subprocess.run(
                    [TARNEL, "-q", "--json", "r.json", "--plot", "p.svg",
                     "--csv", "t.csv", "--report", "r.html",
                     "--export-lammps", "l.in",
                     "--export-openmm", "m.py", "--validate", folder],
                    cwd=d, capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.check_outputs(d, name)

    def check_outputs(self, d, name):
        ET.parse(os.path.join(d, "p.svg"))
        # The page: UTF-8, every '&' an entity, every quote of a name
        # inside text, not ending an attribute: its tags are the writer's.
        with open(os.path.join(d, "r.html"), "rb") as f:
            page = f.read().decode("utf-8")
        self.assertIsNone(re.search(r"&(?![a-z]+;|#[0-9]+;)", page))
        tags = Tags()
        tags.feed(page)
        self.assertLessEqual(tags.names, PAGE_TAGS)
        self.assertEqual(tags.attributes - PAGE_ATTRIBUTES, set())
        with open(os.path.join(d, "t.csv"), "rb") as f:
            f.read().decode("utf-8")
        if pandas is not None:
            table = pandas.read_csv(os.path.join(d, "t.csv"))
            self.assertEqual(len(table), 6)  # both sets' points
        with open(os.path.join(d, "r.json"), encoding="utf-8") as f:
            json.load(f)
        with open(os.path.join(d, "m.py"), "rb") as f:
            source = f.read()
        module = {}
        exec(compile(source, "m.py", "exec"), module)
        # The pairs are keyed by the names the program matched, cut at 6
        # bytes: each key gives those bytes back.
        keys = {n.encode("utf-8", "surrogateescape")
                for pair in module["PAIRS"] for n in pair}
        self.assertEqual(keys, {b"C", name[:6]})
        if LMP is not None:
            failure = lammps_reads(d, os.path.join(d, "l.in"))
            self.assertIsNone(failure, failure)

    def test_table_file_names(self):
        # (export name, written) for the tabulated form: the table is the
        # export's name plus ".table", named in every pair_coeff line.
        rows = ((b"plain.in", True), (b"with blank.in", True),
                (b"hash#dollar$x.in", True), (b'quote"amp&.in', True),
                (b"both\"'.in", True), ("\u00e9.in".encode(), False),
                (b"tab\t.in", False))
        d = os.path.join(self.tmp, "table")
        write_run(d, b"H", form="morse42")
        for export, written in rows:
            with self.subTest(export):
                p = subprocess.run([TARNEL, "-q", "--export-lammps", export],
                                   cwd=d, capture_output=True)
                path = os.path.join(os.fsencode(d), export)
                # A file asked for and not written fails the run.
                self.assertEqual(p.returncode, 0 if written else 1, p.stderr)
                self.assertEqual(os.path.exists(path), written, p.stderr)
                if not written:
                    self.assertIn(b"not written: the table file name", p.stderr)
                    continue
                if LMP is not None:
                    failure = lammps_reads(d, os.fsdecode(path))
                    self.assertIsNone(failure, failure)


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
