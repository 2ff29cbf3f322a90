#!/usr/bin/env python3
"""Black-box tests of tarnel init: init_test.py TARNEL.

The command init prints must run as printed, from where init ran; a failed
init (a full disk, a file-size limit, a read-only file system) leaves no
file it made and says why; init takes only the options it reads.
"""
import os
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

import tarnel_testlib as lib
from tarnel_testlib import run, snapshot

OPTIONS_INIT_READS = ("--data, --energy-key, --energy-unit, --fragment-key, "
                      "--charges and --types")


def extxyz(species, separations=(3.0, 3.4, 3.8, 4.4, 5.0, 6.0)):
    """A dissociation curve of two copies of a molecule with the atoms
    `species` on a line 1.1 A apart, split by a molecule column; energies
    of a 12-6 well (depth 0.5, minimum at 3.4 A), in kJ/mol."""
    out = ""
    for d in separations:
        e = 4 * 0.5 * ((3.4 / d) ** 12 - (3.4 / d) ** 6)
        out += "%d\nProperties=species:S:1:pos:R:3:molecule:I:1 " \
               "interaction_energy=%r energy_unit=kJ/mol\n" % (2 * len(species), e)
        for m, y in ((0, 0.0), (1, d)):
            for k, s in enumerate(species):
                out += "%s %r %r 0.0 %d\n" % (s, 1.1 * k, y, m)
    return out


class Init(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnel-init-")

    def tearDown(self):
        # A test may leave a folder it made read-only.
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.tmp)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_printed(self, init):
        """The command init printed, run where init ran."""
        self.assertEqual(init.returncode, 0, init.stderr.decode())
        words = shlex.split(init.stdout.decode())
        self.assertEqual(words[0], "tarnel")
        return run(words[1:] + ["-q"], self.tmp)

    def test_only_the_options_init_reads_are_taken(self):
        self.write("s.extxyz", extxyz(["C", "H"]))
        for given in (["--json", "r.json"], ["--json=r.json"], ["--strict"],
                      ["-q"], ["-j", "2"], ["-C", "elsewhere"],
                      ["--optimizer", "least-squares"],
                      ["--max-iterations", "9"], ["--write-extxyz", "w.xyz"],
                      ["--help"]):
            with self.subTest(given):
                before = snapshot(self.tmp)
                p = run(["init", "fit", "--data", "s.extxyz"] + given,
                        self.tmp)
                self.assertEqual(p.returncode, 2, p.stderr)
                name = given[0].split("=")[0]
                self.assertEqual(
                    p.stderr.decode().splitlines()[0],
                    "tarnel: option '%s' is not used by tarnel init, which "
                    "takes %s; give it to the command init prints"
                    % (name, OPTIONS_INIT_READS))
                self.assertEqual(snapshot(self.tmp), before)

    def test_labels_that_free_format_would_split_read_back(self):
        # A comma or a slash ends a free-format value and a quote opens
        # one: the table must still give these labels to the fit.
        species = ["C,1", "N/2", "it's", 'q"x']
        self.write("s.extxyz", extxyz(species))
        fit = self.run_printed(run(["init", "fit", "--data", "s.extxyz"],
                                   self.tmp))
        self.assertEqual(fit.returncode, 0, fit.stderr.decode())
        log = fit.stdout.decode()
        table = log[log.index("the final parameters are list here"):]
        self.assertEqual([l.split()[0] for l in table.splitlines()[1:5]],
                         species)

    def test_type_map_and_charges_are_read_where_tarnel_started(self):
        # Files of the same names in the run directory must not be read.
        self.write("s.extxyz", extxyz(["C", "H"]))
        self.write("types", "C CT\nH HT\n")
        self.write("charges", "C -0.2\nH 0.2\n")
        init = run(["init", "fit", "--data", "s.extxyz", "--types", "types",
                    "--charges", "charges"], self.tmp)
        first = self.run_printed(init)
        self.assertEqual(first.returncode, 0, first.stderr.decode())
        self.assertIn(" CT ", first.stdout.decode())
        self.assertIn(" you added coulomb energy", first.stdout.decode())
        with open(os.path.join(self.tmp, "fit", "types"), "w") as f:
            f.write("C XX\nH YY\n")
        with open(os.path.join(self.tmp, "fit", "charges"), "w") as f:
            f.write("C -0.5\nH 0.5\n")
        again = self.run_printed(init)
        self.assertEqual((again.returncode, again.stdout),
                         (0, first.stdout), again.stderr.decode())

    def test_the_control_file_names_the_limit_of_the_fit_it_is_for(self):
        self.write("s.extxyz", extxyz(["C", "H"]))
        init = run(["init", "fit", "--data", "s.extxyz"], self.tmp)
        self.assertIn("--optimizer least-squares", init.stdout.decode())
        with open(os.path.join(self.tmp, "fit", "input")) as f:
            lines = f.read().splitlines()
        # The descent's maxstep, which the least-squares fit does not read.
        self.assertEqual(lines[27], "200")
        self.assertIn("gradient descent", lines[26])
        self.assertIn("least-squares fit takes --max-iterations, default 500",
                      lines[26])

    def test_a_failed_init_leaves_nothing_and_says_why(self):
        # Forty types: a parameter table longer than the control file, so
        # that a file-size limit between the two fails the second file.
        many = ["T%02d" % k for k in range(40)]
        self.write("s.extxyz", extxyz(["C", "H"]))
        self.write("many.extxyz", extxyz(many, separations=(3.0, 4.0)))
        ok = run(["init", "sizes", "--data", "many.extxyz"], self.tmp)
        self.assertEqual(ok.returncode, 0, ok.stderr)
        control, table = (os.path.getsize(os.path.join(self.tmp, "sizes", n))
                          for n in ("input", "parameter.txt"))
        self.assertLess(control, table)
        shutil.rmtree(os.path.join(self.tmp, "sizes"))

        def file_size_limit(limit):
            def cap():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            return cap
        rows = [
            # (what, data, limit, the message after "tarnel: ")
            ("the control file too large", "s.extxyz", 200,
             "cannot write 'fit/input': File too large"),
            ("the parameter table too large", "many.extxyz",
             (control + table) // 2,
             "cannot write 'fit/parameter.txt': File too large"),
        ]
        for what, data, limit, message in rows:
            with self.subTest(what):
                before = snapshot(self.tmp)
                p = run(["init", "fit", "--data", data], self.tmp,
                        preexec_fn=file_size_limit(limit))
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode().splitlines()[-1],
                                 "tarnel: " + message)
                self.assertEqual(snapshot(self.tmp), before)
        # Nothing left blocks the next init.
        self.assertEqual(run(["init", "fit", "--data", "s.extxyz"],
                             self.tmp).returncode, 0)

    def test_a_full_or_read_only_file_system(self):
        # A small tmpfs in a mount namespace of its own (a user namespace
        # where that is what allows it).
        unshare = None
        for command in (["unshare", "-r", "-m"], ["unshare", "-m"]):
            try:
                if subprocess.run(command + ["true"], capture_output=True,
                                  timeout=30).returncode == 0:
                    unshare = command
                    break
            except (OSError, subprocess.TimeoutExpired):
                pass
        if unshare is None:
            self.skipTest("no mount namespace to make a file system in")
        data = self.write("s.extxyz", extxyz(["C", "H"]))
        mount = os.path.join(self.tmp, "mnt")
        os.mkdir(mount)
        rows = [
            # (what, tmpfs options, the run directory, the message after
            # "tarnel: "): one page holds the control file, not the table.
            ("full", "size=4k", "run",
             "cannot write '%s/run/parameter.txt': No space left on device"),
            ("read-only, a new directory", "ro", "run",
             "cannot use '%s/run' as the run directory: Read-only file "
             "system"),
            ("read-only, an existing directory", "ro", ".",
             "cannot write '%s/./input': Read-only file system"),
        ]
        for what, options, directory, message in rows:
            with self.subTest(what):
                target = os.path.join(mount, directory)
                script = ('mount -t tmpfs -o %s none "$1" || exit 99; '
                          '"$2" init "$3" --data "$4"; status=$?; '
                          'ls -A "$1"; exit $status' % options)
                p = subprocess.run(
                    unshare + ["sh", "-c", script, "sh", mount, lib.TARNEL,
                               target, data],
                    capture_output=True, cwd=self.tmp, timeout=60)
                if p.returncode == 99:
                    self.skipTest("tmpfs cannot be mounted here")
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr.decode().splitlines()[-1],
                                 "tarnel: " + message % mount)
                self.assertEqual(p.stdout, b"")  # nothing in the tmpfs


if __name__ == "__main__":
    lib.take_arguments()
    unittest.main()
