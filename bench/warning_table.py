#!/usr/bin/env python3
"""Do the warnings tell good fits from bad? warning_table.py TARNEL [-v].

Fits S66x8 on contiguous parts of its curves and judges each fit on the
rest with --validate: the halves (curves 1-33 and 34-66, both ways) and
thirds (each third fitted, the other two judged), every form, with the
least-squares fit with priors (their default, centred on the start) and
without (--prior none), and with the descent. A fit fails when its
held-out RMSE exceeds 3x its training RMSE.

Prints per fit its figures and the kinds of "do not use" warnings it got
(tarnel: warning:), and then the table: failing fits against the others,
with a warning and without. The warning that only restates the held-out
RMSE ("its RMSE ... is N x the training RMSE") measures the failure
rather than predicting it, so the table counts the fits both without it
(what the fit and the data say before the held-out figures) and with it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import sets_test  # noqa: E402

sets_test.S66 = S66
CURVE = 8  # points per curve
FORMS = ("morse", "morse42", "lj", "exp6")
FITS = (("least-squares, priors", ["--optimizer", "least-squares"]),
        ("least-squares, no priors",
         ["--optimizer", "least-squares", "--prior", "none"]),
        ("descent", []))


def curves(first, last):
    return list(range((first - 1) * CURVE + 1, last * CURVE + 1))


SPLITS = (("half 1-33", curves(1, 33), curves(34, 66)),
          ("half 34-66", curves(34, 66), curves(1, 33)),
          ("third 1-22", curves(1, 22), curves(23, 66)),
          ("third 23-44", curves(23, 44), curves(1, 22) + curves(45, 66)),
          ("third 45-66", curves(45, 66), curves(1, 44)))


def kind(line):
    """A warning's kind: its text with the numbers and names taken out."""
    text = line.split("warning: ", 1)[1]
    for pattern, name in (
            (r"RMSE .* training RMSE", "held-out RMSE above 3x training"),
            (r"pair types the training data lack", "pair types not trained"),
            (r"contacts shorter than the training", "contacts closer than trained"),
            (r"no repulsive wall", "no wall"),
            (r"low repulsive wall", "low wall"),
            (r"implausible for its elements", "implausible well"),
            (r"prior widths from", "far from prior"),
            (r"negative: the well is inverted|zero: the pair", "inverted well"),
            (r"step limit|did not converge", "not converged"),
            (r"not determined", "undetermined"),
            (r"more than ten times the largest", "well too deep"),
            (r"charges of the", "input: charges"),
    ):
        if re.search(pattern, text):
            return name
    return "other: " + text[:60]


def main():
    tarnel = os.path.abspath(sys.argv[1])
    verbose = "-v" in sys.argv
    tmp = tempfile.mkdtemp(prefix="tarnel-warning-table-")
    rows = []
    try:
        for form in FORMS:
            for split, train, held in SPLITS:
                base = os.path.join(tmp, form + "-" + split.replace(" ", "_"))
                t = sets_test.select(base + "-t", train, form=form)
                v = sets_test.select(base + "-v", held, form=form)
                for fit_name, args in FITS:
                    out = os.path.join(tmp, "r.json")
                    p = subprocess.run(
                        [tarnel, "-q", "--json", out, "--validate", v] + args,
                        cwd=t, capture_output=True)
                    with open(out) as f:
                        j = json.load(f)
                    sets = j["sets"]
                    training = sets[0]["rmse"]
                    heldout = [s for s in sets if s.get("role") == "validate"][0]["rmse"]
                    lines = p.stderr.decode().splitlines()
                    kinds = sorted({kind(l) for l in lines
                                    if l.startswith("tarnel: warning:")})
                    rows.append((form, split, fit_name, training, heldout,
                                 kinds))
                shutil.rmtree(t)
                shutil.rmtree(v)
    finally:
        shutil.rmtree(tmp)
    print("%-8s %-12s %-25s %10s %10s %5s  %s" % (
        "form", "split", "fit", "train", "held-out", "fail", "warnings"))
    for form, split, fit_name, tr, ho, kinds in rows:
        fail = ho is None or tr is None or ho > 3 * tr
        print("%-8s %-12s %-25s %10.4g %10.4g %5s  %s" % (
            form, split, fit_name, tr, ho, "yes" if fail else "no",
            "; ".join(kinds) if verbose or kinds else "-"))
    print()
    restated = "held-out RMSE above 3x training"
    for title, drop in (("without the held-out RMSE warning", True),
                        ("with it", False)):
        table = {(f, w): 0 for f in (True, False) for w in (True, False)}
        for form, split, fit_name, tr, ho, kinds in rows:
            fail = ho > 3 * tr
            counted = [k for k in kinds if not (drop and k == restated)
                       and not k.startswith("input:")]
            table[(fail, bool(counted))] += 1
        print("warnings %s:" % title)
        for fail in (True, False):
            n = table[(fail, True)] + table[(fail, False)]
            print("  %-22s %3d fits, %3d warned (%5.1f %%)" % (
                "fail (held-out > 3x)" if fail else "do not fail", n,
                table[(fail, True)],
                100.0 * table[(fail, True)] / n if n else 0.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
