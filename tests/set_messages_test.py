#!/usr/bin/env python3
"""Messages about the data sets of --train and --validate name the file they
are about, with the set's folder: set_messages_test.py TARNEL.

A fault in a geometry file names the list file that lists it (molfile.txt
for the first molecule, molfile1.txt for the second) in the set's folder;
atom names without a parameter entry are warned about in every set, each
warning naming its set.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_fixtures as fx  # noqa: E402

TARNEL = None


def run(args, cwd):
    return subprocess.run([TARNEL, "-q"] + args, cwd=cwd, capture_output=True,
                          text=True)


class SetMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnel-sets-")
        # Atoms C, H, O and N; N takes no entry. Three points, xyz layout.
        cls.good = os.path.join(cls.tmp, "good")
        fx.run_case(TARNEL, "pair", "lj", cls.good)
        for f in ("results.json", "pairs.in", "model.py"):
            os.remove(os.path.join(cls.good, f))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def copy(self, name):
        d = os.path.join(self.tmp, name)
        shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(self.good, d)
        return d

    def test_geometry_faults_name_the_list_file_and_the_set(self):
        # (file of point 2 spoilt, how, the list file and line it names)
        rows = (("a2.xyz", "cut", "molfile.txt line 2"),
                ("b2.xyz", "cut", "molfile1.txt line 2"),
                ("b2.xyz", "removed", "molfile1.txt:2: "))
        for file, how, named in rows:
            for where in ("main", "train", "validate"):
                with self.subTest(file=file, how=how, set=where):
                    spoilt = self.copy("spoilt")
                    path = os.path.join(spoilt, file)
                    if how == "removed":
                        os.remove(path)
                    else:
                        with open(path) as f:
                            lines = f.read().splitlines()
                        with open(path, "w") as f:
                            f.write("\n".join(lines[:-1]) + "\n")
                    if where == "main":
                        p = run([], spoilt)
                        folder = ""
                    else:
                        p = run(["--" + where, "../spoilt"], self.good)
                        folder = "../spoilt/"
                    self.assertEqual(p.returncode, 1, p.stderr)
                    last = p.stderr.splitlines()[-1]
                    if how == "removed":
                        self.assertTrue(
                            last.startswith("tarnel: " + folder + named), last)
                    else:
                        self.assertTrue(
                            last.endswith("(data point 2, " + folder + named +
                                          ")"), last)

    def test_atom_names_without_an_entry_are_warned_in_every_set(self):
        self.copy("other")
        p = run(["--train", "../other", "--validate", "../other"], self.good)
        self.assertEqual(p.returncode, 0, p.stderr)
        said = [l for l in p.stderr.splitlines()
                if "atom name 'N' matches no parameter entry" in l]
        self.assertEqual(len(said), 3, p.stderr)
        self.assertTrue(said[0].startswith("tarnel: warning: b1.xyz:"),
                        said[0])
        self.assertIn(": training set '../other': atom name 'N'", said[1])
        self.assertIn(": validation set '../other': atom name 'N'", said[2])
        for line in said[1:]:
            self.assertIn(os.path.join("other", "b1.xyz") + ":", line)


if __name__ == "__main__":
    TARNEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
