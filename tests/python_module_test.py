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
    # The same file but for how the run was invoked.
    def fitted(path):
        results = json.loads(path.read_text())
        for key in ("command_line", "started_in", "directory"):
            del results["fit_settings"][key]
        return results
    assert fitted(got) == fitted(expected)
    # The result's RMSE is the file's, to the last bit.
    assert result.rmse == json.loads(expected.read_text())["statistics"]["rmse"]
    after = {p["label"]: p["after"]
             for p in json.loads(expected.read_text())["parameters"]
             if not p["derived"]}
    for label, row in result.parameters.iterrows():
        assert after[label + label] == {"d": row.d, "r": row.r, "a": row.a}


def s66_part(dst, first, last):
    """Points first..last (1-based) of S66x8 as the run directory dst."""
    dst.mkdir()
    for name in ("QM.txt", "molfile.txt", "molfile1.txt"):
        lines = (S66 / name).read_text().splitlines()[first - 1:last]
        (dst / name).write_text("\n".join(lines) + "\n")
        if name != "QM.txt":
            for geometry in lines:
                shutil.copy(S66 / geometry.strip(), dst)
    control = (S66 / "input").read_text().splitlines()
    control[3], control[5] = "1", str(last - first + 1)
    (dst / "input").write_text("\n".join(control) + "\n")
    shutil.copy(S66 / "parameter.txt", dst)
    return dst


@pytest.mark.parametrize("optimizer", ["descent", "least-squares"])
def test_a_fit_with_validation_sets_writes_the_command_lines_file(
        tmp_path, optimizer):
    # 40 curves fitted, two sets of 13 judged: the results file byte for
    # byte, validation sets and points included.
    train = s66_part(tmp_path / "train", 1, 320)
    checks = [s66_part(tmp_path / "check1", 321, 424),
              s66_part(tmp_path / "check2", 425, 528)]
    expected = tmp_path / "cli.json"
    args = ["-C", str(train), "--optimizer", optimizer, "--json",
            str(expected)]
    for c in checks:
        args += ["--validate", str(c)]
    run = cli(args)
    assert run.returncode == 0, run.stderr
    s = tarnel.read_set(train)
    result = tarnel.fit(s.model(), s, optimizer=optimizer,
                        validate=[tarnel.read_set(c) for c in checks])
    got = tmp_path / "module.json"
    result.write_results(got)
    # The same file but for where and how the program was started, which
    # a fit from Python has not.
    def unstarted(path):
        results = json.loads(path.read_text())
        for key in ("command_line", "started_in"):
            del results["fit_settings"][key]
        return json.dumps(results, indent=1)
    assert unstarted(got) == unstarted(expected)
    figures = {f["directory"]: f for f in
               json.loads(expected.read_text())["sets"]}
    for c in checks:
        v = result.validation[str(c)]
        assert v["rmse"] == figures[str(c)]["rmse"]
        assert len(v["residuals"]) == 104


def test_two_training_sets_with_dicts_bootstrap_and_folds_equal_the_cli(
        tmp_path):
    # fit(model, [a, b], validate=[v], ...) against -C a --train b:2
    # --validate v with the dicts written as files by hand: the whole
    # results file, but for how the program was started and the names of
    # the bounds and priors (a dict has no file name).
    a = s66_part(tmp_path / "a", 1, 160)
    b = s66_part(tmp_path / "b", 161, 320)
    v = s66_part(tmp_path / "v", 321, 400)
    (tmp_path / "bounds.txt").write_text("C d 0.01 5\nH r fixed\n")
    start = tarnel.read_set(a).model().parameters
    lines = [f"{label} d {start.loc[label, 'd']!r} 0.5"
             for label in start.index]
    lines.append("O a 12 0.3")  # a later line wins over the '*' one
    (tmp_path / "prior.txt").write_text("\n".join(lines) + "\n")
    expected = tmp_path / "cli.json"
    run = cli(["-C", str(a), "--train", f"{b}:2", "--validate", str(v),
               "--bounds", str(tmp_path / "bounds.txt"), "--prior",
               str(tmp_path / "prior.txt"), "--bootstrap", "4",
               "--cross-validate", "3", "--seed", "5", "--json",
               str(expected)] + LS)
    assert run.returncode == 0, run.stderr
    sa, sb, sv = (tarnel.read_set(x) for x in (a, b, v))
    result = tarnel.fit(sa.model(), [sa, (sb, 2.0)], validate=[sv],
                        optimizer="least-squares",
                        bounds={"C d": (0.01, 5), "H r": "fixed"},
                        prior={"* d": 0.5, "O a": (12, 0.3)},
                        bootstrap=4, cross_validate=3, seed=5)
    got = tmp_path / "module.json"
    result.write_results(got)

    def unstarted(path):
        results = json.loads(path.read_text())
        fs = results["fit_settings"]
        for key in ("command_line", "started_in", "bounds_file"):
            del fs[key]
        del fs["objective"]["prior"]["file"]
        return json.dumps(results, indent=1)
    assert unstarted(got) == unstarted(expected)
    fs = json.loads(got.read_text())["fit_settings"]
    assert (fs["bounds_file"], fs["objective"]["prior"]["file"]) == \
        ("<bounds>", "<prior>")
    # What the Result says, from the same file.
    results = json.loads(expected.read_text())
    assert result.success and result.end == "converged"
    ls = results["fit"]["least_squares"]
    assert result.evaluations == ls["evaluations"]
    assert result.cross_validation["held_out_rmse_mean"] == \
        results["cross_validation"]["held_out_rmse_mean"]
    intervals = result.intervals
    for i in results["bootstrap"]["intervals"]:
        row = intervals.loc[i["parameter"]]
        assert (row.bootstrap_low, row.bootstrap_high) == (i["low"], i["high"])
    assert len(result.residuals) == 320
    assert "3-fold cross-validation" in result.summary()


def test_the_notebook_example_writes_the_command_lines_results(tmp_path):
    example = SOURCE / "examples" / "notebook_fit.py"
    parts = tmp_path / "parts"
    env = dict(os.environ, PYTHONPATH=os.environ.get("TARNEL_PYTHON", ""))
    run = subprocess.run([sys.executable, str(example), str(tmp_path),
                          str(parts)], env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert "bootstrap_low" in run.stdout
    assert (tmp_path / "fit.html").read_text().count('id="cv-folds"') == 1
    # Its dicts as the files the command line reads.
    (parts / "bounds.txt").write_text("C d 0.01 5\nH d 0.01 5\n")
    start = tarnel.read_set(parts / "a").model().parameters
    lines = [f"{label} {p} {start.loc[label, p]!r} {w}"
             for p, w in (("d", 0.5), ("r", 0.2)) for label in start.index]
    (parts / "prior.txt").write_text("\n".join(lines + ["O a 12 0.3"]) + "\n")
    run = cli(["-C", "a", "--train", "b", "--validate", "v", "--bounds",
               "bounds.txt", "--prior", "prior.txt", "--bootstrap", "20",
               "--cross-validate", "5", "--json", str(tmp_path / "cli.json")]
              + LS, cwd=parts)
    assert run.returncode == 0, run.stderr

    def unstarted(path, folder):
        results = json.loads(path.read_text())
        fs = results["fit_settings"]
        for key in ("command_line", "started_in", "bounds_file"):
            del fs[key]
        del fs["objective"]["prior"]["file"]
        # The module names the sets as read (absolute), the command line
        # as given in the folder it ran in.
        return json.dumps(results, indent=1).replace(str(folder) + "/", "")
    assert unstarted(tmp_path / "fit.json", parts) == \
        unstarted(tmp_path / "cli.json", parts)


def test_sets_count_curves_from_1_with_names_and_as_frames(tmp_path):
    # Points 1-16 of S66x8 (curves 1 and 2), the second molecule of points
    # 11-16 bent: the same atom names, another complex, so curve 2 ends at
    # point 10 and points 11-16 form a curve of their own.
    d = s66_part(tmp_path / "p", 1, 16)
    for line in (d / "molfile1.txt").read_text().splitlines()[10:]:
        path = d / line.strip()
        rows = path.read_text().splitlines()
        w = rows[2].split()
        w[1] = repr(float(w[1]) + 0.3)  # one atom moved 0.3 A
        rows[2] = "  ".join(w)
        path.write_text("\n".join(rows) + "\n")
    s = tarnel.read_set(d)
    assert list(s.curves) == [1] * 8 + [2] * 2 + [3] * 6
    assert s.curve_names == {1: "1", 2: "2", 3: "2"}
    frame = s.to_dataframe()
    assert list(frame.index) == list(range(1, 17))
    assert list(frame.curve) == list(s.curves)
    assert list(frame.name) == list(s.names)
    assert np.array_equal(frame.target.to_numpy(), s.target)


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


def write_frames(path, count):
    """Points 1..count of S66x8 as extended XYZ frames, written by hand:
    species, position, charge and molecule columns, the energy in kJ/mol
    with no unit key."""
    qm = (S66 / "QM.txt").read_text().splitlines()
    firsts = (S66 / "molfile.txt").read_text().split()
    seconds = (S66 / "molfile1.txt").read_text().split()
    out = []
    for k in range(count):
        rows = []
        for m, name in enumerate((firsts[k], seconds[k])):
            for line in (S66 / name).read_text().splitlines()[2:]:
                w = line.split()
                if len(w) >= 5:
                    rows.append(" ".join(w[:5] + [str(m)]))
        energy, name = qm[k].split(None, 1)
        out += [str(len(rows)),
                "Properties=species:S:1:pos:R:3:charge:R:1:molecule:I:1 "
                f'interaction_energy={energy} name="{name.strip()}"'] + rows
    path.write_text("\n".join(out) + "\n")


# The control file each call amounts to, written out by hand: morse,
# combination rules and Coulomb removed by default (the frames are
# charged), the descent's settings of tarnel init.
CONTROL = ("potential\n{form}\nfirst\n{first}\nlast\n{last}\nnumcord\n0\n"
           "layout\nxyz\ncombination\nT\nenergy only\nF\ncoulomb\n"
           "{coulomb}\nnumerical\nF\nh\n1.0e-3\nweighted\nF\n"
           "sigma factor\n0.0 1.0\nstep\n2.0e-5\nmaxstep\n200\n"
           "convergence\n1.0e-6\n")


@pytest.mark.parametrize("kwargs, control, table, options", [
    # Every default: the UFF starts of tarnel init, in order first seen.
    ({}, dict(form="morse", first=1, last=16, coulomb="T"),
     "3 3\nO 0.251040 3.5000 12.00\nH 0.184096 2.8860 12.00\n"
     "C 0.439320 3.8510 12.00\n", []),
    # A table from a dict, a type map from a dict, other control settings.
    (dict(form="lj", coulomb=False, first=3, last=12,
          types={"H*": "HX"},
          parameters={"O": (0.3, 3.4, 12), "HX": (0.1, 2.9, 12),
                      "C": (0.4, 3.8, 12)}),
     dict(form="lj", first=3, last=12, coulomb="F"),
     "3 3\nO 0.3 3.4 12\nHX 0.1 2.9 12\nC 0.4 3.8 12\n",
     ["--types", "types.txt"]),
], ids=["defaults", "dicts"])
def test_an_extended_xyz_set_without_a_folder_fits_as_the_command_line(
        tmp_path, kwargs, control, table, options):
    data = tmp_path / "s66.xyz"
    write_frames(data, 16)
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    (run_dir / "input").write_text(CONTROL.format(**control))
    (run_dir / "parameter.txt").write_text(table)
    (tmp_path / "types.txt").write_text("H* HX\n")
    expected = tmp_path / "cli.json"
    run = cli(["-C", "run", "--data", "s66.xyz", "--energy-unit", "kJ/mol",
               "--json", str(expected)] + options + LS, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    s = tarnel.read_extxyz(data, "kJ/mol", **kwargs)
    assert len(s) == control["last"] - control["first"] + 1
    got = tmp_path / "module.json"
    tarnel.fit(s.model(), s, optimizer="least-squares").write_results(got)

    def fitted(path):
        results = json.loads(path.read_text())
        for key in ("command_line", "started_in", "directory",
                    "control_file", "data_files", "types_file"):
            del results["fit_settings"][key]
        return results
    assert fitted(got) == fitted(expected)
    settings = json.loads(got.read_text())["fit_settings"]
    assert settings["data_files"] == [str(data)]
    assert settings["types_file"] == ("<types>" if options else None)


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
    # Two training sets, the model's table, ranges and priors files.
    second = root / "second"
    shutil.copytree(S66, second)
    shutil.copy(S66 / "parameter.txt", root / "model.txt")
    (root / "ranges.txt").write_text("C d 0.1 1.0\n")
    (root / "priors.txt").write_text("C r 3.85 0.5\n")
    several = tarnel.fit(
        tarnel.Model("morse", "combination", root / "model.txt"),
        [t, tarnel.read_set(second)], optimizer="least-squares",
        bounds=root / "ranges.txt", prior=root / "priors.txt",
        max_iterations=2)
    first_geometry = (valid / "molfile.txt").read_text().split()[0]
    return {"second training QM.txt": (several, second / "QM.txt"),
            "model table": (several, root / "model.txt"),
            "ranges file": (several, root / "ranges.txt"),
            "priors file": (several, root / "priors.txt"),
            "validation QM.txt": (five, valid / "QM.txt"),
            "validation geometry": (five, valid / first_geometry),
            "validation control": (five, valid / "input"),
            "training extended XYZ": (xyz, root / "train.extxyz"),
            "validation extended XYZ": (xyz, root / "valid.extxyz")}


@pytest.mark.parametrize("write", ["write_results", "write_parameters",
                                   "write_csv", "write_openmm"])
@pytest.mark.parametrize("input_file", ["second training QM.txt",
                                        "model table", "ranges file",
                                        "priors file", "validation QM.txt",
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


def test_a_huber_fit_draws_the_picture_of_the_command_line(tmp_path):
    # The picture names the loss the fit used, as --plot does.
    expected = tmp_path / "cli.svg"
    run = cli(["--optimizer", "least-squares", "--loss", "huber",
               "--loss-scale", "2", "--plot", str(expected)])
    assert run.returncode == 0, run.stderr
    s66 = tarnel.read_set(S66)
    result = tarnel.fit(s66.model(), s66, optimizer="least-squares",
                        loss="huber", loss_scale=2)
    got = tmp_path / "module.svg"
    result.write_plot(got)
    assert "huber loss (scale 2 kJ/mol)" in got.read_text()
    assert got.read_text() == expected.read_text()
    assert result.settings["objective"]["loss"] == "huber"


@pytest.mark.parametrize("kwargs,option,value", [
    ({"loss_scale": 0}, "--loss-scale", "0"),
    ({"loss_scale": float("nan")}, "--loss-scale", "nan"),
    ({"loss_scale": -1}, "--loss-scale", "-1"),
    ({"starts": 0}, "--starts", "0"),
    ({"starts": -3}, "--starts", "-3"),
    ({"loss": "square"}, "--loss", "square"),
])
def test_a_fit_refuses_what_the_command_line_refuses(kwargs, option, value):
    run = cli(["--optimizer", "least-squares", option, value])
    assert run.returncode != 0
    message = run.stderr.splitlines()[0].removeprefix("tarnel: ")
    s66 = tarnel.read_set(S66)
    with pytest.raises(tarnel.Error) as caught:
        tarnel.fit(s66.model(), s66, optimizer="least-squares", **kwargs)
    assert str(caught.value) == message


def test_a_fit_refuses_few_steps_and_no_points(tmp_path):
    folder = tmp_path / "s66"
    shutil.copytree(S66, folder)
    control = (folder / "input").read_text().splitlines(keepends=True)
    at = next(i for i, l in enumerate(control) if "max" in l and "step" in l)
    control[at + 1] = "5\n"
    (folder / "input").write_text("".join(control))
    run = cli([], cwd=folder)
    assert run.returncode != 0
    message = run.stderr.strip().splitlines()[-1]
    why = message.split(": ", 2)[-1]
    assert why == "expected at least 20 max steps for a fit, found 5"
    s66 = tarnel.read_set(S66)
    with pytest.raises(tarnel.Error, match="^max_steps: " + why + "$"):
        tarnel.fit(s66.model(), s66, max_steps=5)
    empty = s66.subset([False] * s66.points)
    with pytest.raises(tarnel.Error, match="holds no data point"):
        tarnel.fit(s66.model(), empty)
