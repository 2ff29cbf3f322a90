#!/usr/bin/env python3
"""The README's measured figures, measured again:
readme_figures.py TARNEL [--no-engines].

1. The priors on the bundled S66x8 split by whole curves (bench/
   sets_bench.py's split): fitted by least squares on curves 34-66 and
   judged on curves 1-33 (--validate), with the default priors, with none
   (--prior none), and with the default widths but that of r set to 1 and
   to 0.1 (every label's r, centred on the start); and the whole set with
   and without priors.
2. The engines against the results file on the engine tests' fixtures
   (tests/engine_fixtures.py: every case and form, with and without
   --export-coulomb): the largest difference of a data point's energy,
   relative to the energy itself and relative to the sum of the magnitudes
   of its terms (the pair energies LAMMPS reports per pair, compute
   pair/local, and with the Coulomb term each pair's Coulomb energy worked
   out here). LAMMPS' tabulated form (morse42) is shown apart: it agrees to
   its table's stated error, not to rounding. Needs lmp (Debian's lammps)
   and OpenMM (python3-simtk); either missing is said and skipped.
"""
import json
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import engine_fixtures as fx  # noqa: E402
import sets_test  # noqa: E402

sets_test.S66 = S66
KJ_PER_KCAL = 4.184
COULOMB = 1389.3544921875  # the fit's constant, kJ/mol angstrom


def fit(tarnel, cwd, extra):
    import subprocess
    out = os.path.join(cwd, "r.json")
    subprocess.run([tarnel, "-q", "--optimizer", "least-squares", "--json",
                    out] + extra, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)


def priors(tarnel, tmp):
    a = sets_test.select(os.path.join(tmp, "a"), range(1, 265))
    b = sets_test.select(os.path.join(tmp, "b"), range(265, 529))
    del a
    with open(os.path.join(S66, "parameter.txt")) as f:
        rows = [l.split() for l in f.read().splitlines()[1:] if l.strip()]
    files = {}
    for width in ("1", "0.1"):
        path = os.path.join(tmp, "r-width-%s.txt" % width)
        with open(path, "w") as f:
            for label, _, r, _ in rows:
                f.write("%s r %s %s\n" % (label, r, width))
        files[width] = path
    validate = ["--validate", os.path.join(tmp, "a")]
    print("priors: fitted on curves 34-66, judged on curves 1-33 (RMSE "
          "kJ/mol)")
    print("  %-28s %10s %10s" % ("priors", "training", "held-out"))
    for name, extra in (("default", []),
                        ("none (--prior none)", ["--prior", "none"]),
                        ("r width 1", ["--prior", files["1"]]),
                        ("r width 0.1", ["--prior", files["0.1"]])):
        r = fit(tarnel, b, validate + extra)
        s = r["sets"]
        print("  %-28s %10.4g %10.4g" % (name, s[0]["rmse"], s[1]["rmse"]))
        if extra == ["--prior", "none"]:
            o = [p["after"]["d"] for p in r["parameters"]
                 if p["label"] == "OO"]
            print("    its O well depth d: %.4g kJ/mol" % o[0])
    whole = os.path.join(tmp, "whole")
    shutil.copytree(S66, whole)
    for name, extra in (("default", []), ("none", ["--prior", "none"])):
        # --cross-validate gives the sets table its one row.
        r = fit(tarnel, whole, extra + ["--cross-validate", "5"])
        cv = r["cross_validation"]
        print("  all 66 curves, priors %-8s training %.4g; --cross-validate "
              "5 held-out %.3g +- %.3g, folds %s" %
              (name, r["sets"][0]["rmse"], cv["held_out_rmse_mean"],
               cv["held_out_rmse_sd"],
               " ".join("%.3g" % f["held_out_rmse"] for f in cv["folds"])))


def pair_magnitudes(local, first, second, coulomb):
    """The sum of the magnitudes of a point's terms, kJ/mol."""
    total = KJ_PER_KCAL * sum(abs(e) for e in local)
    if coulomb:
        for p in first:
            for q in second:
                x = sum((p[i] - q[i]) ** 2 for i in (1, 2, 3)) ** 0.5
                total += abs(COULOMB * p[4] * q[4] / x)
    return total


def s66_run(tarnel, tmp):
    """The bundled S66x8 fitted (least squares) and exported with its
    Coulomb term, in the form of fx.run_case's result."""
    import subprocess
    import extxyz_fixtures as xf
    d = os.path.join(tmp, "s66x8")
    shutil.copytree(S66, d)
    p = subprocess.run([tarnel, "-q", "--optimizer", "least-squares",
                        "--json", "results.json", "--export-lammps",
                        "pairs.in", "--export-openmm", "model.py",
                        "--export-coulomb"], cwd=d, capture_output=True,
                       text=True)
    with open(os.path.join(d, "results.json")) as f:
        found = json.load(f)["data_points"]
    points = []
    with open(os.path.join(d, "molfile.txt")) as f1, \
            open(os.path.join(d, "molfile1.txt")) as f2:
        for a, b in zip(f1.read().split(), f2.read().split()):
            pair = []
            for name in (a, b):
                names, pos, q = xf.read_xyz_molecule(os.path.join(d, name))
                pair.append([(n, *x, c) for n, x, c in zip(names, pos, q)])
            points.append(tuple(pair))
    return {"process": p, "points": points, "dir": d,
            "model": [q["model_energy"] for q in found],
            "coulomb": [q["coulomb_energy"] for q in found]}


def engines(tarnel, tmp):
    import lammps_engine_test as lt
    import openmm_engine_test as ot
    have_lammps = lt.LMP is not None
    have_openmm = ot.openmm is not None
    if not have_lammps:
        print("engines: lmp not found (Debian package lammps): LAMMPS "
              "skipped")
    if not have_openmm:
        print("engines: OpenMM not found (Debian package python3-simtk): "
              "OpenMM skipped")
    # (data, engine): [largest relative to the energy, to the terms'
    # magnitudes]
    os.makedirs(tmp)
    runs = [("S66x8", "morse", True)] + [
        (case, form, coulomb) for case in fx.CASES for form in fx.FORMS
        for coulomb in (False, True)]
    worst = {}
    for case, form, coulomb in runs:
        group = "S66x8" if case == "S66x8" else "fixtures"
        for engine in ("lammps", "lammps table", "openmm"):
            worst.setdefault((group, engine), [0.0, 0.0])
        if case == "S66x8":
            run = s66_run(tarnel, tmp)
        else:
            d = os.path.join(tmp, "%s-%s-%d" % (case, form, coulomb))
            run = fx.run_case(tarnel, case, form, d, coulomb)
        d = run["dir"]
        if run["process"].returncode != 0:
            continue  # an export refused for this case
        ours = [m + (q if coulomb else 0.0)
                for m, q in zip(run["model"], run["coulomb"])]
        local = [[] for _ in ours]
        if have_lammps and case != "comb-collision-one-way":
            with open(os.path.join(d, "pairs.in")) as f:
                text = f.read()
            line = text.split("# atom types:")[1].split("\n")[0]
            words = line.split()
            type_of = {n: int(t) for t, n in zip(words[::2],
                                                 words[1::2])}
            pe, local = lt.lammps_energies(d, run["points"], type_of)
            key = (group,
                   "lammps table" if form == "morse42" else "lammps")
            for k, (e, theirs) in enumerate(zip(ours, pe)):
                diff = abs(theirs * KJ_PER_KCAL - e)
                first, second = run["points"][k]
                size = pair_magnitudes(local[k], first, second,
                                       coulomb)
                worst[key][0] = max(worst[key][0], diff / abs(e))
                worst[key][1] = max(worst[key][1], diff / size)
        if have_openmm:
            model = ot.load(os.path.join(d, "model.py"))
            for k, e in enumerate(ours):
                first, second = run["points"][k]
                diff = abs(ot.energy(model, first, second) - e)
                w = worst[(group, "openmm")]
                w[0] = max(w[0], diff / abs(e))
                if local[k]:
                    size = pair_magnitudes(local[k], first, second,
                                           coulomb)
                    w[1] = max(w[1], diff / size)
    print("engines against the results file, largest difference of a data "
          "point's energy")
    print("  %-9s %-14s %16s %26s" % ("data", "engine", "of the energy",
                                      "of its terms' magnitudes"))
    for (group, name), (energy, terms) in worst.items():
        if (name.startswith("lammps") and not have_lammps) or (
                name == "openmm" and not have_openmm) or (
                group == "S66x8" and name == "lammps table"):
            continue
        print("  %-9s %-14s %16.3g %26.3g" % (group, name, energy, terms))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: readme_figures.py TARNEL [--no-engines]")
    tarnel = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="tarnel-readme-figures-")
    try:
        priors(tarnel, tmp)
        if "--no-engines" not in sys.argv[2:]:
            engines(tarnel, os.path.join(tmp, "engines"))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
