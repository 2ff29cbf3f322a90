#!/usr/bin/env python3
"""Do the warnings tell good fits from bad?

    warning_table.py TARNEL [--mol DIR] [--only half] [-v] [--dump FILE]

Fits S66x8 on parts of its curves and judges each fit on the rest with
--validate: the contiguous halves (curves 1-33 and 34-66, both ways), the
thirds (each third fitted, the other two judged) and every other curve
(odd curves fitted, even judged, and the other way), every form, with the
least-squares fit with priors (their default, centred on the start) and
without (--prior none), and with the descent. A fit fails when its
held-out RMSE exceeds 3x its training RMSE.

Two layouts of S66x8: examples/s66x8 (xyz files, no Coulomb term) and,
with --mol DIR, the mol-file layout with charges (its control file
subtracts the Coulomb energy), e.g. /work/shared/data/s66x8-mol.

Prints per fit its figures and the kinds of "do not use" warnings it got
(tarnel: warning:), and then the tables: failing fits against the others,
with a warning and without, over the halves and over every split. The
warning that only restates the held-out RMSE ("its RMSE ... is N x the
training RMSE") measures the failure rather than predicting it, so each
table counts the fits both without it (what the fit and the data say
before the held-out figures) and with it.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
CURVE = 8  # points per curve
NCURVES = 66
FORMS = ("morse", "morse42", "lj", "exp6")
FITS = (("least-squares, priors", ["--optimizer", "least-squares"]),
        ("least-squares, no priors",
         ["--optimizer", "least-squares", "--prior", "none"]),
        ("descent", []))


def points(curve_numbers):
    """The points (1-based) of the given curves (1-based)."""
    return [(c - 1) * CURVE + k for c in curve_numbers
            for k in range(1, CURVE + 1)]


def span(first, last):
    return list(range(first, last + 1))


ODD = [c for c in span(1, NCURVES) if c % 2 == 1]
EVEN = [c for c in span(1, NCURVES) if c % 2 == 0]
SPLITS = (("half 1-33", span(1, 33), span(34, 66)),
          ("half 34-66", span(34, 66), span(1, 33)),
          ("third 1-22", span(1, 22), span(23, 66)),
          ("third 23-44", span(23, 44), span(1, 22) + span(45, 66)),
          ("third 45-66", span(45, 66), span(1, 44)),
          ("odd curves", ODD, EVEN),
          ("even curves", EVEN, ODD))


def select(src, dst, chosen, form):
    """The given points (1-based, in order) of the set in src as the run
    directory dst, fitting `form` (the energy-only switch off)."""
    os.makedirs(dst)
    for name in ("QM.txt", "molfile.txt", "molfile1.txt"):
        with open(os.path.join(src, name)) as f:
            every = f.read().splitlines()
        if not every:
            open(os.path.join(dst, name), "w").close()
            continue
        lines = [every[k - 1] for k in chosen]
        with open(os.path.join(dst, name), "w") as f:
            f.write("\n".join(lines) + "\n")
        if name != "QM.txt":
            for geometry in lines:
                shutil.copy(os.path.join(src, geometry.strip()), dst)
    with open(os.path.join(src, "input")) as f:
        control = f.read().splitlines()
    # The values stand on the lines after their labels.
    control[1], control[3], control[5] = form, "1", str(len(chosen))
    control[13] = "F"
    with open(os.path.join(dst, "input"), "w") as f:
        f.write("\n".join(control) + "\n")
    shutil.copy(os.path.join(src, "parameter.txt"),
                os.path.join(dst, "parameter.txt"))
    return dst


KINDS = (
    (r"RMSE .* training RMSE", "held-out RMSE above 3x training"),
    (r"pair types the training data lack", "pair types not trained"),
    (r"contacts shorter than the training|closer than the training",
     "contacts closer than trained"),
    (r"no repulsive wall", "no wall"),
    (r"low repulsive wall", "low wall"),
    (r"implausible for its elements", "implausible well"),
    (r"deeper than its elements", "deep well"),
    (r"shorter than its elements", "short well"),
    (r"prior widths from", "far from prior"),
    (r"negative: the well is inverted|zero: the pair", "inverted well"),
    (r"step limit|did not converge", "not converged"),
    (r"not determined", "undetermined"),
    (r"more than ten times the largest", "well too deep"),
    (r"charges of the", "input: charges"),
)
RESTATED = "held-out RMSE above 3x training"


def kind(line):
    """A warning's kind: its text with the numbers and names taken out."""
    text = line.split(": ", 2)[2]
    for pattern, name in KINDS:
        if re.search(pattern, text):
            return name
    return "other: " + text[:60]


def one_fit(tarnel, t, v, args, out):
    p = subprocess.run(
        [tarnel, "-q", "-j", "1", "--json", out, "--validate", v] + args,
        cwd=t, capture_output=True)
    with open(out) as f:
        j = json.load(f)
    sets = j["sets"]
    training = sets[0]["rmse"]
    heldout = [s for s in sets if s.get("role") == "validate"][0]["rmse"]
    lines = p.stderr.decode().splitlines()
    warned = sorted({kind(l) for l in lines
                     if l.startswith("tarnel: warning:")})
    noted = sorted({kind(l) for l in lines if l.startswith("tarnel: note:")})
    return training, heldout, warned, noted, lines


def table(rows, title):
    print(title)
    for heading, drop in (("without the held-out RMSE warning", True),
                          ("with it (as the results file gives them)",
                           False)):
        counts = {(f, w): 0 for f in (True, False) for w in (True, False)}
        for r in rows:
            fail = r["heldout"] > 3 * r["training"]
            counted = [k for k in r["warned"]
                       if not (drop and k == RESTATED)
                       and not k.startswith("input:")]
            counts[(fail, bool(counted))] += 1
        print("  warnings %s:" % heading)
        for fail in (True, False):
            n = counts[(fail, True)] + counts[(fail, False)]
            print("    %-22s %3d fits, %3d warned (%5.1f %%)" % (
                "fail (held-out > 3x)" if fail else "do not fail", n,
                counts[(fail, True)],
                100.0 * counts[(fail, True)] / n if n else 0.0))


def main():
    argv = sys.argv[1:]
    tarnel = os.path.abspath(argv[0])
    verbose = "-v" in argv
    layouts = [("xyz", S66)]
    if "--mol" in argv:
        layouts.append(("mol", os.path.abspath(argv[argv.index("--mol") + 1])))
    only = argv[argv.index("--only") + 1] if "--only" in argv else ""
    dump = argv[argv.index("--dump") + 1] if "--dump" in argv else ""
    tmp = tempfile.mkdtemp(prefix="tarnel-warning-table-")
    jobs = []
    try:
        n = 0
        for layout, src in layouts:
            for form in FORMS:
                for split, train, held in SPLITS:
                    if only and not split.startswith(only):
                        continue
                    base = os.path.join(tmp, "%s-%s-%s" % (
                        layout, form, split.replace(" ", "_")))
                    t = select(src, base + "-t", points(train), form)
                    v = select(src, base + "-v", points(held), form)
                    for fit_name, args in FITS:
                        n += 1
                        jobs.append(((layout, form, split, fit_name),
                                     (tarnel, t, v, args,
                                      os.path.join(tmp, "r%d.json" % n))))
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            done = list(pool.map(lambda job: one_fit(*job[1]), jobs))
    finally:
        shutil.rmtree(tmp)
    rows = []
    for (key, _), (tr, ho, warned, noted, lines) in zip(jobs, done):
        layout, form, split, fit_name = key
        rows.append({"layout": layout, "form": form, "split": split,
                     "fit": fit_name, "training": tr, "heldout": ho,
                     "warned": warned, "noted": noted, "stderr": lines})
    if dump:
        with open(dump, "w") as f:
            json.dump(rows, f, indent=1)
    print("%-4s %-8s %-12s %-25s %10s %10s %5s  %s" % (
        "set", "form", "split", "fit", "train", "held-out", "fail",
        "warnings"))
    for r in rows:
        fail = r["heldout"] > 3 * r["training"]
        print("%-4s %-8s %-12s %-25s %10.4g %10.4g %5s  %s" % (
            r["layout"], r["form"], r["split"], r["fit"], r["training"],
            r["heldout"], "yes" if fail else "no",
            "; ".join(r["warned"]) or "-"))
        if verbose and r["noted"]:
            print("%65s notes: %s" % ("", "; ".join(r["noted"])))
    print()
    table([r for r in rows if r["split"].startswith("half")],
          "the contiguous halves, both ways:")
    table(rows, "every split:")
    return 0


if __name__ == "__main__":
    sys.exit(main())
