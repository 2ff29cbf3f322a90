"""The wheel of tarnel made by its CMake build: a PEP 517 build backend.

pip runs it for `pip install .` (pyproject.toml names it). It configures
the CMake build of the source tree (in build/pip-TAG there, unless told
otherwise), builds the program and the Python module, installs each with
`cmake --install` and packs what that installs: the package tarnel at the
wheel's root, the program among its scripts (the environment's bin/).
It needs only Python's standard library, CMake and the build's own
packages (bash scripts/install-deps.sh test), so it works without a
package index, with --no-build-isolation.

Settings (pip install --config-settings NAME=VALUE):
  build-dir   the CMake build folder; one that is configured already is
              built and installed as it stands, so that a build made for
              the tests can give the wheel without compiling again
  cmake-args  more arguments for the configure step, split as a shell does
"""
import base64
import hashlib
import os
import pathlib
import re
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    import tomli as tomllib

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "tarnel"


def _fail(message):
    print(f"tarnel build: {message}", file=sys.stderr)
    sys.exit(1)


def _cmake(build):
    """The cmake that configured `build`, or the one on the PATH."""
    try:
        with open(build / "CMakeCache.txt") as f:
            for line in f:
                if line.startswith("CMAKE_COMMAND:"):
                    return line.split("=", 1)[1].strip()
    except FileNotFoundError:
        pass
    return "cmake"


def _run(command, env=None):
    command = [str(c) for c in command]
    print("tarnel build:", shlex.join(command), flush=True)
    status = subprocess.run(command, env=env).returncode
    if status != 0:
        _fail(f"{shlex.join(command)} ended with status {status}")


def _version():
    """The project's version in CMakeLists.txt, which the program and the
    module are compiled with."""
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*tarnel\s+VERSION\s+([0-9][0-9.]*)", text)
    if not match:
        _fail("CMakeLists.txt names no project(tarnel VERSION ...)")
    return match.group(1)


def _tag():
    """The wheel's tag: the module is built for this interpreter only."""
    if sys.implementation.name != "cpython":
        _fail("the module is built for CPython only")
    python = "cp%d%d" % sys.version_info[:2]
    abi = python + ("d" if hasattr(sys, "gettotalrefcount") else "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{abi}-{platform}"


def _metadata(version):
    with open(ROOT / "pyproject.toml", "rb") as f:
        project = tomllib.load(f)["project"]
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}",
             f"Version: {version}", f"Summary: {project['description']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _build(settings):
    """Builds the program and the module; the build folder."""
    tag = _tag()
    build = pathlib.Path(settings.get("build-dir")
                         or ROOT / "build" / f"pip-{tag.split('-')[0]}")
    build = build.resolve()
    if not (build / "CMakeCache.txt").exists():
        _run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
              "-DTARNEL_TESTS=OFF",
              # The interpreter itself, not a virtual environment's link
              # to it, which may go before the build folder does.
              f"-DPYTHON_EXECUTABLE={os.path.realpath(sys.executable)}",
              *shlex.split(settings.get("cmake-args", ""))])
    if not (build / "python" / "cmake_install.cmake").exists():
        _fail(f"{build} has no Python module: pybind11 was not found, or "
              "it is a sanitizer build (bash scripts/install-deps.sh test "
              "installs pybind11)")
    jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else [
        "--parallel", str(min(os.cpu_count() or 1, 8))]
    _run([_cmake(build), "--build", build, "--target", "tarnel", "_tarnel",
          *jobs])
    return build


def _install(build, component, stage):
    """The files cmake --install puts in place for one component, under
    stage (DESTDIR, so that an absolute destination stays there too)."""
    env = dict(os.environ, DESTDIR=str(stage))
    _run([_cmake(build), "--install", build, "--component", component,
          "--prefix", "/"], env=env)
    return sorted(p for p in stage.rglob("*") if p.is_file())


class _Wheel:
    """A wheel being written, with the RECORD of its files."""

    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.record = []

    def add(self, name, data, executable=False):
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = (0o100755 if executable else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
        self.record.append(f"{name},sha256={digest.rstrip(b'=').decode()},"
                           f"{len(data)}")

    def close(self, record_name):
        self.record.append(f"{record_name},,")
        self.zip.writestr(record_name, "\n".join(self.record) + "\n")
        self.zip.close()


def build_wheel(wheel_directory, config_settings=None,
                metadata_directory=None):
    version = _version()
    tag = _tag()
    build = _build(config_settings or {})
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    dist_info = f"{NAME}-{version}.dist-info"
    with tempfile.TemporaryDirectory() as stage:
        stage = pathlib.Path(stage)
        package = _install(build, "python", stage / "python")
        program = _install(build, "program", stage / "program")
        inits = [p for p in package
                 if p.name == "__init__.py" and p.parent.name == NAME]
        if len(inits) != 1:
            _fail(f"cmake --install gave no single package {NAME}")
        root = inits[0].parent.parent
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        if not any(p.name == "_tarnel" + suffix for p in package):
            _fail(f"the module in {build} is not built for this Python (no "
                  f"_tarnel{suffix}); give another build-dir or remove it")
        wheel = _Wheel(pathlib.Path(wheel_directory) / wheel_name)
        for path in package:
            wheel.add(path.relative_to(root).as_posix(), path.read_bytes(),
                      os.access(path, os.X_OK))
        for path in program:
            wheel.add(f"{NAME}-{version}.data/scripts/{path.name}",
                      path.read_bytes(), executable=True)
        wheel.add(f"{dist_info}/METADATA", _metadata(version).encode())
        wheel.add(f"{dist_info}/WHEEL",
                  (f"Wheel-Version: 1.0\nGenerator: tarnel_build\n"
                   f"Root-Is-Purelib: false\nTag: {tag}\n").encode())
        wheel.close(f"{dist_info}/RECORD")
    return wheel_name
