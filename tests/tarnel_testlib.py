"""What the black-box tests share: the binary under test and the data
folders they are given, copies of the whole-run cases, runs of the binary
and snapshots of a folder.

CTest runs each script as  SCRIPT TARNEL [FOLDER...] [unittest arguments];
take_arguments() takes the binary and the folders the script names from
the command line, so that no test falls back on a path of its own. A
sanitized build is announced by TARNEL_SANITIZED=1 in the environment.
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys

TESTS = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(TESTS, "cases")
SANITIZED = os.environ.get("TARNEL_SANITIZED") == "1"
TARNEL = None  # the binary under test, set by take_arguments()


def take_arguments(*folders):
    """Takes TARNEL and one folder per name in `folders` off the command
    line (leaving the unittest arguments); returns the folders."""
    global TARNEL
    if len(sys.argv) < 2 + len(folders):
        sys.exit("usage: %s TARNEL %s [unittest arguments]"
                 % (os.path.basename(sys.argv[0]), " ".join(folders)))
    TARNEL = os.path.abspath(sys.argv.pop(1))
    return [os.path.abspath(sys.argv.pop(1)) for _ in folders]


def run(args, cwd, env=None, **kw):
    """tarnel with `args` in `cwd`, output captured, no input."""
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([TARNEL] + list(args), cwd=cwd, capture_output=True,
                          env=env, **kw)


def copy_of(src, into, name="run"):
    """A copy of the folder src as into/name, without its expected files."""
    dst = os.path.join(into, name)
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("expected.*"))
    return dst


def case_copy(name, into):
    """A copy of the whole-run case `name` as into/name."""
    return copy_of(os.path.join(CASES, name), into, name)


def expected(name):
    """The log the case `name` must write."""
    with open(os.path.join(CASES, name, "expected.log"), "rb") as f:
        return f.read()


def expected_stderr(name):
    """The case's standard error (empty when it has none)."""
    path = os.path.join(CASES, name, "expected.stderr")
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def snapshot(d):
    """Every entry under d: (kind, mode, content hash or link target)."""
    seen = {}
    for root, dirs, files in os.walk(d):
        for name in dirs + files:
            p = os.path.join(root, name)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(p)
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    what = hashlib.sha256(f.read()).hexdigest()
            else:
                what = None
            seen[os.path.relpath(p, d)] = (stat.S_IFMT(st.st_mode),
                                           stat.S_IMODE(st.st_mode), what)
    return seen
