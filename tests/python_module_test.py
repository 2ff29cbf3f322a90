"""The Python module against the command line, with pytest.

Run by CTest with TARNEL (the program), TARNEL_PYTHON (the folder holding
the package) and TARNEL_SOURCE (the source tree) in the environment; every
test skips when the module was not built (no pybind11, or a sanitizer
build, whose module Python cannot load).
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

TARNEL = os.environ.get("TARNEL", "")
SOURCE = pathlib.Path(os.environ.get("TARNEL_SOURCE", "."))
S66 = SOURCE / "examples" / "s66x8"
sys.path.insert(0, os.environ.get("TARNEL_PYTHON", ""))
try:
    import tarnel
    MISSING = ""
except ImportError as e:
    tarnel, MISSING = None, str(e)
# Each test skips, rather than the file: a file skipped whole counts as no
# tests at all, which pytest reports as a failure (exit 5).
pytestmark = pytest.mark.skipif(
    tarnel is None, reason=f"the Python module is not built ({MISSING})")

LS = ["--optimizer", "least-squares"]


def cli(args, cwd=S66, threads=None):
    env = dict(os.environ)
    if threads:
        env["TARNEL_THREADS"] = str(threads)
    return subprocess.run([TARNEL, "--quiet"] + args, cwd=cwd, env=env,
                          capture_output=True, text=True)


@pytest.mark.parametrize("optimizer", ["descent", "least-squares"])
@pytest.mark.parametrize("threads", [1, 3])
def test_fit_equals_the_command_line(tmp_path, optimizer, threads):
    # The whole results file, every number to the last bit.
    expected = tmp_path / "cli.json"
    run = cli(["--optimizer", optimizer, "--json", str(expected)],
              threads=threads)
    assert run.returncode == 0, run.stderr
    s66 = tarnel.read_set(S66, threads=threads)
    result = tarnel.fit(s66.model(), s66, optimizer=optimizer,
                        threads=threads)
    got = tmp_path / "module.json"
    result.write_results(got)
    assert json.loads(got.read_text()) == json.loads(expected.read_text())
    after = {p["label"]: p["after"]
             for p in json.loads(expected.read_text())["parameters"]
             if not p["derived"]}
    for label, row in result.parameters.iterrows():
        assert after[label + label] == {"d": row.d, "r": row.r, "a": row.a}


def test_energies_equal_the_csv_and_the_jacobian_its_gradient(tmp_path):
    import pandas as pd
    csv = tmp_path / "energies.csv"
    run = cli(["--control", "input.energy", "--csv", str(csv)])
    assert run.returncode == 0, run.stderr
    table = pd.read_csv(csv, float_precision="round_trip")
    s66 = tarnel.read_set(S66, control="input.energy")
    model = s66.model()
    # 17 significant digits read back give the doubles themselves.
    assert np.array_equal(model.energies(s66), table.model_energy.to_numpy())
    assert np.array_equal(s66.reference, table.reference_energy.to_numpy())
    assert np.array_equal(s66.coulomb, table.coulomb_energy.to_numpy())
    assert list(s66.names) == list(table.name)

    # The fit's final gradient (1/n) sum w (f - e) df/dp, from the results
    # file, is the Jacobian's transpose times the residuals.
    results = tmp_path / "fit.json"
    assert cli(LS + ["--json", str(results)]).returncode == 0
    fit = json.loads(results.read_text())["fit"]
    final = tarnel.fit(model, s66, optimizer="least-squares").model
    J = final.jacobian(s66)
    r = final.energies(s66) - s66.target
    gradient = (J.T @ r) / len(s66)
    expected = np.column_stack([fit["gd"], fit["gr"], fit["ga"]]).ravel()
    np.testing.assert_allclose(gradient, expected, rtol=1e-9, atol=1e-12)
    # And each column is the slope of the energies (central differences).
    table = final.parameters
    for column, (label, p) in enumerate(
            [(l, p) for l in table.index for p in "dra"]):
        h = 1e-6 * abs(table.loc[label, p])
        moved = []
        for sign in (1, -1):
            t = table.copy()
            t.loc[label, p] += sign * h
            m = tarnel.Model(final.form, final.mode, t)
            moved.append(m.energies(s66))
        slope = (moved[0] - moved[1]) / (2 * h)
        np.testing.assert_allclose(J[:, column], slope, rtol=1e-5,
                                   atol=1e-6 * np.abs(slope).max())


def s66_extxyz(data, folder):
    """The first two curves of S66x8 as ASE writes them, in `data`, and a
    folder with the control file (16 points) and table to read them."""
    ase_io = pytest.importorskip("ase.io")
    from ase import Atoms
    frames = []
    qm = (S66 / "QM.txt").read_text().splitlines()
    firsts = (S66 / "molfile.txt").read_text().split()
    seconds = (S66 / "molfile1.txt").read_text().split()
    for k in range(16):
        atoms, molecule = [], []
        for m, name in enumerate((firsts[k], seconds[k])):
            for line in (S66 / name).read_text().splitlines()[2:]:
                w = line.split()
                if len(w) >= 5:
                    atoms.append((w[0], [float(v) for v in w[1:4]],
                                  float(w[4])))
                    molecule.append(m)
        a = Atoms([x[0] for x in atoms], positions=[x[1] for x in atoms])
        a.set_initial_charges([x[2] for x in atoms])
        a.arrays["molecule"] = np.array(molecule)
        energy, name = qm[k].split(None, 1)
        a.info["interaction_energy"] = float(energy)
        a.info["name"] = name
        frames.append(a)
    ase_io.write(str(data), frames, format="extxyz")
    folder.mkdir(exist_ok=True)
    control = (S66 / "input.energy").read_text().replace("\n528\n", "\n16\n")
    (folder / "input").write_text(control)
    shutil.copy(S66 / "parameter.txt", folder)


def test_an_extended_xyz_set_reads_as_the_command_line_reads_it(tmp_path):
    data = tmp_path / "s66.extxyz"
    folder = tmp_path / "run"
    s66_extxyz(data, folder)
    csv = tmp_path / "energies.csv"
    run = cli(["--data", str(data), "--csv", str(csv)], cwd=folder)
    assert run.returncode == 0, run.stderr
    import pandas as pd
    table = pd.read_csv(csv, float_precision="round_trip")
    s = tarnel.read_set(folder, data=[data])
    assert len(s.reference) == 16
    assert np.array_equal(s.model().energies(s), table.model_energy.to_numpy())
    assert np.array_equal(s.coulomb, table.coulomb_energy.to_numpy())
    assert list(s.names) == list(table.name)


@pytest.fixture(scope="module")
def fits_with_validation(tmp_path_factory):
    """Two fits judged on validation sets: one of five-file folders, one of
    extended XYZ files; and the inputs each must not overwrite."""
    root = tmp_path_factory.mktemp("inputs")
    train, valid = root / "train", root / "valid"
    shutil.copytree(S66, train)
    shutil.copytree(S66, valid)
    t, v = tarnel.read_set(train), tarnel.read_set(valid)
    five = tarnel.fit(t.model(), t, validate=[v], max_steps=20)
    folder = root / "xyz"
    s66_extxyz(root / "train.extxyz", folder)
    shutil.copy(root / "train.extxyz", root / "valid.extxyz")
    tx = tarnel.read_set(folder, data=[root / "train.extxyz"])
    vx = tarnel.read_set(folder, data=[root / "valid.extxyz"])
    xyz = tarnel.fit(tx.model(), tx, validate=[vx], max_steps=20)
    first_geometry = (valid / "molfile.txt").read_text().split()[0]
    return {"validation QM.txt": (five, valid / "QM.txt"),
            "validation geometry": (five, valid / first_geometry),
            "validation control": (five, valid / "input"),
            "training extended XYZ": (xyz, root / "train.extxyz"),
            "validation extended XYZ": (xyz, root / "valid.extxyz")}


@pytest.mark.parametrize("write", ["write_results", "write_parameters",
                                   "write_csv", "write_openmm"])
@pytest.mark.parametrize("input_file", ["validation QM.txt",
                                        "validation geometry",
                                        "validation control",
                                        "training extended XYZ",
                                        "validation extended XYZ"])
def test_writes_refuse_the_inputs_of_every_set(fits_with_validation, write,
                                               input_file):
    result, path = fits_with_validation[input_file]
    before = path.read_bytes()
    with pytest.raises(tarnel.Error, match="refusing to write .*: it is the "
                       "input file"):
        getattr(result, write)(path)
    assert path.read_bytes() == before


def test_models_from_a_dict_and_a_frame_are_the_file():
    s66 = tarnel.read_set(S66)
    from_file = tarnel.Model("morse", "combination", S66 / "parameter.txt")
    values = {"C": (0.439320, 3.8510, 12.00), "H": (0.184096, 2.8860, 12.00),
              "N": (0.288696, 3.6600, 12.00), "O": (0.251040, 3.5000, 12.00)}
    from_dict = tarnel.Model("morse", "combination", values)
    import pandas as pd
    frame = pd.DataFrame(values, index=["d", "r", "a"]).T
    from_frame = tarnel.Model("morse", "combination", frame)
    e = from_file.energies(s66)
    assert np.array_equal(e, from_dict.energies(s66))
    assert np.array_equal(e, from_frame.energies(s66))


@pytest.mark.parametrize("file,line,text", [
    ("QM.txt", 3, "-2.0e+x\n"),
    ("parameter.txt", 4, "N 0.288696 3.66 twelve\n"),
    ("molfile.txt", 2, "\n"),
])
def test_bad_input_raises_the_command_lines_message(tmp_path, file, line,
                                                    text):
    folder = tmp_path / "s66"
    shutil.copytree(S66, folder)
    lines = (folder / file).read_text().splitlines(keepends=True)
    lines[line - 1] = text
    (folder / file).write_text("".join(lines))
    run = cli([], cwd=folder)
    assert run.returncode != 0
    message = run.stderr.strip().splitlines()[-1].removeprefix("tarnel: ")
    assert message.startswith(file + ":")
    with pytest.raises(tarnel.Error) as caught:
        tarnel.read_set(folder)
    assert str(caught.value) == f"{folder}/{message}"


def test_a_model_of_other_entries_is_refused():
    s66 = tarnel.read_set(S66)
    swapped = tarnel.Model("morse", "combination",
                           {"H": (0.18, 2.9, 12), "C": (0.44, 3.9, 12),
                            "N": (0.29, 3.7, 12), "O": (0.25, 3.5, 12)})
    with pytest.raises(tarnel.Error, match="H C N O are not those"):
        swapped.energies(s66)


LONG_FIT = """
import sys
sys.path.insert(0, {path!r})
import tarnel
s66 = tarnel.read_set({folder!r})
print("fitting", flush=True)
try:
    tarnel.fit(s66.model(), s66, max_steps=10**8, convergence=0)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_ctrl_c_stops_a_fit(tmp_path):
    script = tmp_path / "long_fit.py"
    script.write_text(LONG_FIT.format(path=os.environ["TARNEL_PYTHON"],
                                      folder=str(S66)))
    child = subprocess.Popen([sys.executable, str(script)],
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "fitting\n"
    time.sleep(0.5)  # well into the fit
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=30)
    assert out == "interrupted\n"
    assert child.returncode == 0


TWO_THREADS = """
import sys, threading
sys.path.insert(0, {path!r})
import numpy as np
import tarnel
s66 = tarnel.read_set({folder!r})
model = s66.model()
energies = model.energies(s66, threads=1)
fitted = tarnel.fit(model, s66, max_steps=20, threads=1).parameters
got = {{"fit": [], "energies": []}}
# Different thread counts, so that each call would also replace the pool
# the other one runs on.
def fits():
    for _ in range(4):
        got["fit"].append(tarnel.fit(model, s66, max_steps=20, threads=3))
def evaluations():
    for _ in range(40):
        got["energies"].append(model.energies(s66, threads=2))
threads = [threading.Thread(target=fits), threading.Thread(target=evaluations)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert len(got["fit"]) == 4 and len(got["energies"]) == 40
assert all(r.parameters.equals(fitted) for r in got["fit"])
assert all(np.array_equal(e, energies) for e in got["energies"])
print("both finished")
"""


def test_two_threads_calling_at_once_both_finish(tmp_path):
    # A race: a few rounds in a child each, which a deadlock or a crash
    # ends; the results are those of the calls made one at a time.
    script = tmp_path / "two_threads.py"
    script.write_text(TWO_THREADS.format(path=os.environ["TARNEL_PYTHON"],
                                         folder=str(S66)))
    for _ in range(3):
        try:
            run = subprocess.run([sys.executable, str(script)],
                                 capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("two threads calling the module deadlocked")
        assert run.returncode == 0, run.stderr
        assert run.stdout == "both finished\n"


def test_the_example_draws_its_picture(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.environ["TARNEL_PYTHON"])
    run = subprocess.run([sys.executable,
                          str(SOURCE / "examples" / "fit_s66x8.py"),
                          str(tmp_path)], env=env, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    picture = tmp_path / "s66x8-forms.png"
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "held-out" in run.stdout
