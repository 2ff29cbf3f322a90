"""Installing, black-box: cmake --install into a prefix of its own, and
pip install of the source tree into a fresh virtual environment.

Run as  install_test.py TARNEL BUILD SOURCE [unittest arguments]: BUILD is
the build folder TARNEL comes from. The environment names the cmake that
configured it (CMAKE) and, when the Python module is built, where cmake
--install puts the package (TARNEL_PYTHON_DIR); without it the package's
tests skip.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tarnel_testlib as lib

BUILD, SOURCE = lib.take_arguments("BUILD", "SOURCE")
CMAKE = os.environ.get("CMAKE", "cmake")
PYTHON_DIR = os.environ.get("TARNEL_PYTHON_DIR", "")
S66 = os.path.join(SOURCE, "examples", "s66x8")
# Debian's Python, whose packages (numpy, pandas, pip) the environment sees.
SYSTEM_PYTHON = "/usr/bin/python3"


def project_version():
    """The version CMakeLists.txt gives the project, read here on its own."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarnel VERSION ([0-9.]+)",
                         f.read()).group(1)


def checked(command, **kw):
    run = subprocess.run([str(c) for c in command], capture_output=True,
                         text=True, stdin=subprocess.DEVNULL, **kw)
    if run.returncode != 0:
        raise AssertionError(f"{command} ended with {run.returncode}:\n"
                             f"{run.stdout}\n{run.stderr}")
    return run.stdout


def imported(python, cwd, env=None):
    """The version and the file of the package tarnel as `python`
    imports it, started in `cwd` (never the source tree)."""
    out = checked([python, "-c", "import tarnel; "
                   "print(tarnel.__version__); print(tarnel.__file__)"],
                  cwd=cwd, env=env)
    version, path = out.splitlines()
    return version, os.path.realpath(path)


class CMakeInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    # One test: each install rewrites the build's list of what it installed.
    def test_the_program_and_the_package_below_the_prefix(self):
        # --prefix given at install time only: what was configured (the
        # default /usr/local) must not be where anything lands.
        prefix = os.path.join(self.tmp, "prefix")
        checked([CMAKE, "--install", BUILD, "--prefix", prefix])
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            installed = f.read().split()
        program = os.path.join(prefix, "bin", "tarnel")
        self.assertIn(program, installed)
        self.assertEqual([p for p in installed
                          if not p.startswith(prefix + os.sep)], [])
        out = checked([program, "--version"], cwd=self.tmp)
        self.assertEqual(out.splitlines()[0], "tarnel " + project_version())
        if not PYTHON_DIR:
            return
        # The folder Debian's Python takes packages from below a prefix,
        # found through PYTHONPATH; the version the program's.
        minor = "python%d.%d" % sys.version_info[:2]
        self.assertRegex(PYTHON_DIR,
                         rf"^lib(64)?/{minor}/(dist|site)-packages$")
        site = os.path.join(prefix, PYTHON_DIR)
        env = dict(os.environ, PYTHONPATH=site)
        version, path = imported(SYSTEM_PYTHON, self.tmp, env)
        self.assertEqual(version, project_version())
        self.assertEqual(path, os.path.realpath(
            os.path.join(site, "tarnel", "__init__.py")))


@unittest.skipUnless(PYTHON_DIR, "the Python module is not built")
class PipInstall(unittest.TestCase):
    """pip install --no-build-isolation of the source tree, with no package
    index and no pip configuration of the machine."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.venv = os.path.join(self.tmp, "venv")
        checked([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages",
                 self.venv])
        self.python = os.path.join(self.venv, "bin", "python")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("PIP_")}
        self.env.update(PIP_CONFIG_FILE=os.devnull,
                        PIP_DISABLE_PIP_VERSION_CHECK="1")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def pip_install(self, build_dir):
        checked([self.python, "-m", "pip", "install", "--no-build-isolation",
                 "--no-index", "--config-settings", f"build-dir={build_dir}",
                 SOURCE], cwd=self.tmp, env=self.env)

    def fit_equals_the_command_line(self):
        """The installed package and program, each against this build's
        program, on the example's least-squares fit."""
        def unstarted(path):
            # The results file but for how and where the fit was started
            # (a fit from Python has no command line; the folder it read is
            # named as given).
            with open(path) as f:
                results = json.load(f)
            for key in ("command_line", "started_in", "directory"):
                results["fit_settings"].pop(key)
            return results

        version, path = imported(self.python, self.tmp, self.env)
        self.assertEqual(version, project_version())
        self.assertTrue(path.startswith(os.path.realpath(self.venv) + os.sep),
                        path)
        self.assertTrue(path.endswith(os.path.join("tarnel", "__init__.py")))

        def cli(program, name):
            result = os.path.join(self.tmp, name)
            subprocess.run([program, "--quiet", "--optimizer",
                            "least-squares", "--json", result], cwd=S66,
                           check=True, stdout=subprocess.DEVNULL)
            return unstarted(result)

        expected = cli(lib.TARNEL, "build.json")
        installed = os.path.join(self.venv, "bin", "tarnel")
        self.assertEqual(cli(installed, "installed.json"), expected)
        result = os.path.join(self.tmp, "module.json")
        checked([self.python, "-c",
                 "import sys, tarnel; s = tarnel.read_set(sys.argv[1]); "
                 "tarnel.fit(s.model(), s, optimizer='least-squares')"
                 ".write_results(sys.argv[2])", S66, result],
                cwd=self.tmp, env=self.env)
        self.assertEqual(unstarted(result), expected)

    def test_from_the_tests_build(self):
        # The build these tests run from, built as it stands (nothing to
        # compile): what pip makes of it and where it puts it.
        self.pip_install(BUILD)
        self.fit_equals_the_command_line()

    def test_from_a_build_of_its_own(self):
        # What a user's pip install . does: configure and compile afresh.
        self.pip_install(os.path.join(self.tmp, "build"))
        self.fit_equals_the_command_line()


if __name__ == "__main__":
    unittest.main()
