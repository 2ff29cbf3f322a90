#!/usr/bin/env python3
"""The least-squares prior on data of known truth:
priors_bench.py TARNEL [--replicates R] [--sizes 1,10,100] [--coverage-size 1]

The S66x8 geometries (morse, combination rules, no Coulomb removal) are
given energies from known parameters plus an offset per curve (sd 1
kJ/mol) and noise per point (sd 0.5 kJ/mol); the set is replicated 1, 10
and 100 times (528, 5,280 and 52,800 points, every copy a curve of its own
with its own offset and noise). For each size the default least-squares
fit's RMSE against the truth (the model at the fitted parameters against
the model at the truth, over the 528 geometries) is printed; the same data
in kcal/mol (energies and the table's d divided by 4.184) must give the
same parameters; over R replicates at the coverage size, the share of
parameters whose reported 95 % interval (1.96 standard errors) holds the
truth.
"""
import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
KCAL = 4.184
# Known parameters (C, H, N, O: d kJ/mol, r A, a): near a fit of S66x8,
# every one within three prior widths of the table's start.
TRUTH = {"C": (0.48, 4.15, 8.6), "H": (0.20, 2.30, 9.7),
         "N": (1.6, 3.20, 22.0), "O": (1.5, 3.10, 5.0)}
OFFSET_SD, NOISE_SD = 1.0, 0.5


def lines(name):
    with open(os.path.join(S66, name)) as f:
        return f.read().splitlines()


def control(n, energy_only):
    c = lines("input")
    c[5] = str(n)
    c[13] = "T" if energy_only else "F"
    c[15] = "F"  # no Coulomb removal: the energies are the model's
    return "\n".join(c) + "\n"


def table(params, unit=1.0):
    out = "4 4   npara nopt\n"
    for label in ("C", "H", "N", "O"):
        d, r, a = params[label]
        out += "%s %.17g %.17g %.17g\n" % (label, d / unit, r, a)
    return out


def start_table(unit=1.0):
    start = {}
    for row in lines("parameter.txt")[1:]:
        w = row.split()
        start[w[0]] = (float(w[1]), float(w[2]), float(w[3]))
    return table(start, unit)


def make_dir(path, copies, energies, params_text, energy_only=False):
    os.makedirs(path)
    for name in os.listdir(S66):
        if name.endswith(".xyz"):
            os.symlink(os.path.join(S66, name), os.path.join(path, name))
    m1, m2 = lines("molfile.txt"), lines("molfile1.txt")
    names = [l.split()[1] for l in lines("QM.txt")]
    with open(os.path.join(path, "molfile.txt"), "w") as f:
        f.write("\n".join(m1 * copies) + "\n")
    with open(os.path.join(path, "molfile1.txt"), "w") as f:
        f.write("\n".join(m2 * copies) + "\n")
    with open(os.path.join(path, "QM.txt"), "w") as f:
        for k, e in enumerate(energies):
            f.write("%.12f %s\n" % (e, names[k % len(names)]))
    with open(os.path.join(path, "input"), "w") as f:
        f.write(control(len(energies), energy_only))
    with open(os.path.join(path, "parameter.txt"), "w") as f:
        f.write(params_text)


def run(tarnel, d, args):
    out = os.path.join(d, "r.json")
    subprocess.run([tarnel, "-q", "--json", out] + args, cwd=d, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)


def model_energies(tarnel, tmp, params):
    d = os.path.join(tmp, "truth-%d" % random.getrandbits(32))
    make_dir(d, 1, [0.0] * len(lines("QM.txt")), table(params), True)
    j = run(tarnel, d, [])
    shutil.rmtree(d)
    return [p["model_energy"] for p in j["data_points"]]


def synthetic(base, copies, rng):
    out = []
    for c in range(copies):
        for curve in range(len(base) // 8):
            offset = rng.gauss(0, OFFSET_SD)
            for k in range(8):
                out.append(base[curve * 8 + k] + offset +
                           rng.gauss(0, NOISE_SD))
    return out


def fitted(j):
    ls = j["fit"]["least_squares"]
    return ls, {n: v for n, v in zip(ls["parameters"], ls["values"])}


def as_params(values, unit=1.0):
    return {l: (values[l + " d"] * unit, values[l + " r"], values[l + " a"])
            for l in ("C", "H", "N", "O")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("--replicates", type=int, default=40)
    ap.add_argument("--sizes", default="1,10,100")
    ap.add_argument("--coverage-size", type=int, default=1)
    ap.add_argument("--args", default="", help="more tarnel arguments")
    a = ap.parse_args()
    tarnel = os.path.abspath(a.tarnel)
    extra = ["--optimizer", "least-squares"] + a.args.split()
    tmp = tempfile.mkdtemp(prefix="tarnel-priors-bench-")
    try:
        truth = model_energies(tarnel, tmp, TRUTH)
        rng = random.Random(1)
        print("%8s %14s %12s %10s %s" % ("points", "RMSE vs truth", "kcal rel",
                                        "starts@best", "set by prior"))
        for copies in [int(s) for s in a.sizes.split(",")]:
            e = synthetic(truth, copies, rng)
            d = os.path.join(tmp, "n%d" % copies)
            make_dir(d, copies, e, start_table())
            ls, values = fitted(run(tarnel, d, extra))
            model = model_energies(tarnel, tmp, as_params(values))
            rmse = math.sqrt(sum((m - t) ** 2 for m, t in zip(model, truth)) /
                             len(truth))
            k = os.path.join(tmp, "k%d" % copies)
            make_dir(k, copies, [v / KCAL for v in e], start_table(KCAL))
            _, kv = fitted(run(tarnel, k, extra))
            worst = 0.0
            for n, v in values.items():
                w = kv[n] * (KCAL if n.endswith(" d") else 1.0)
                worst = max(worst, abs(w - v) / abs(v))
            prior = ls.get("prior") or {}
            print("%8d %14.4f %12.2e %10d %s" %
                  (len(e), rmse, worst, ls.get("starts_at_best", 0),
                   ",".join(prior.get("set_by_prior", []))))
            shutil.rmtree(d)
            shutil.rmtree(k)
        inside = total = 0
        per = {}
        for rep in range(a.replicates):
            e = synthetic(truth, a.coverage_size, random.Random(100 + rep))
            d = os.path.join(tmp, "c%d" % rep)
            make_dir(d, a.coverage_size, e, start_table())
            ls, values = fitted(run(tarnel, d, extra))
            for n, v, se in zip(ls["parameters"], ls["values"],
                                ls["standard_errors"]):
                label, p = n.split()
                t = TRUTH[label]["dra".index(p)]
                hit = se is not None and abs(v - t) <= 1.96 * se
                inside += hit
                total += 1
                per.setdefault(n, []).append(hit)
            shutil.rmtree(d)
        print("95 %% interval coverage over %d replicates of %d points: "
              "%.3f (%s)" % (a.replicates, 528 * a.coverage_size,
                             inside / total, ls["covariance"][:40]))
        print("  per parameter: " + " ".join(
            "%s %.2f" % (n, sum(h) / len(h)) for n, h in per.items()))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
