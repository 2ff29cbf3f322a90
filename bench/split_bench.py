#!/usr/bin/env python3
"""Held-out figures of the least-squares fit on S66x8 halves:
split_bench.py TARNEL [REFERENCE_TARNEL] [--continuations N]

S66x8 split by whole curves into its first 33 curves (a) and the other 33
(b); for each form (morse, morse42, lj, exp6) and mode (combination rules,
pair mode with the ten pairs of C, H, N, O started from the rules), one
half is fitted with the other as --validate, both ways. Printed per fit:
training and held-out RMSE of this build's default least-squares fit (and
of REFERENCE_TARNEL's, today's default, when given), the starts that
reached the best objective, and whether the default fit's objective is
that of --starts 16 within 1e-6 relative; then the geometric means. With
--continuations N, the morse fit of b is continued N times by copying the
saved parameters over parameter.txt, as the README describes, and the
held-out RMSE of each round is printed.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")
sys.path.insert(0, os.path.join(ROOT, "tests"))
import sets_test  # noqa: E402

sets_test.S66 = S66
FORMS = ("morse", "morse42", "lj", "exp6")
TYPES = ("C", "H", "N", "O")


def pair_table(path):
    """The pair table of C, H, N, O from the like pairs by the rules."""
    like = {}
    with open(os.path.join(S66, "parameter.txt")) as f:
        for row in f.read().splitlines()[1:]:
            w = row.split()
            like[w[0]] = (float(w[1]), float(w[2]))
    rows = []
    for i, a in enumerate(TYPES):
        for b in TYPES[i:]:
            (da, ra), (db, rb) = like[a], like[b]
            rows.append("%s%s %.8g %.8g 12.0" %
                        (a, b, 2 * da * db / (da + db), (ra + rb) / 2))
    with open(path, "w") as f:
        f.write("%d %d   npara nopt\n" % (len(rows), len(rows)))
        f.write("\n".join(rows) + "\n")


def make(tmp, name, first, last, form, rules):
    d = os.path.join(tmp, name)
    sets_test.select(d, range(first, last + 1), form=form, rules=rules)
    if rules == "F":
        pair_table(os.path.join(d, "parameter.txt"))
    return d


def fit(tarnel, d, other, extra=()):
    out = os.path.join(d, "r.json")
    subprocess.run([tarnel, "-q", "--optimizer", "least-squares", "--json",
                    out, "--validate", other] + list(extra), cwd=d,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        j = json.load(f)
    ls = j["fit"]["least_squares"]
    best = ls["starts"][ls["best_start"]]["objective_after"]
    return {"train": j["sets"][0]["rmse"], "held": j["sets"][1]["rmse"],
            "objective": best, "at_best": ls.get("starts_at_best"),
            "end": j["fit"]["end"], "iterations": ls["iterations"]}


def gmean(v):
    return math.exp(sum(math.log(x) for x in v) / len(v))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarnel")
    ap.add_argument("reference", nargs="?")
    ap.add_argument("--continuations", type=int, default=0)
    ap.add_argument("--args", default="", help="more arguments of this build")
    a = ap.parse_args()
    tarnel = os.path.abspath(a.tarnel)
    ref = os.path.abspath(a.reference) if a.reference else None
    extra = a.args.split()
    tmp = tempfile.mkdtemp(prefix="tarnel-split-bench-")
    held, held_ref, agree, pairs = [], [], 0, 0
    try:
        print("%-8s %-4s %-4s %9s %9s %9s %9s %6s %6s" %
              ("form", "mode", "fit", "train", "held-out", "ref train",
               "ref held", "@best", "=16"))
        for form in FORMS:
            for rules in ("T", "F"):
                a_dir = make(tmp, "a", 1, 264, form, rules)
                b_dir = make(tmp, "b", 265, 528, form, rules)
                for name, main, other in (("a", a_dir, b_dir),
                                          ("b", b_dir, a_dir)):
                    new = fit(tarnel, main, other, extra)
                    many = fit(tarnel, main, other,
                               extra + ["--starts", "16"])
                    same = (new["objective"] - many["objective"] <=
                            1e-6 * abs(many["objective"]))
                    agree += same
                    pairs += 1
                    held.append(new["held"])
                    r = fit(ref, main, other) if ref else None
                    if r:
                        held_ref.append(r["held"])
                    print("%-8s %-4s %-4s %9.4f %9.4f %9s %9s %6s %6s" %
                          (form, "comb" if rules == "T" else "pair", name,
                           new["train"], new["held"],
                           "%.4f" % r["train"] if r else "-",
                           "%.4f" % r["held"] if r else "-",
                           new["at_best"], "yes" if same else "NO"))
                shutil.rmtree(a_dir)
                shutil.rmtree(b_dir)
        print("geometric-mean held-out RMSE: %.4f kJ/mol%s" %
              (gmean(held), " (reference %.4f)" % gmean(held_ref)
               if held_ref else ""))
        print("default fit at the best objective of 16 starts: %d of %d" %
              (agree, pairs))
        if a.continuations:
            a_dir = make(tmp, "a", 1, 264, "morse", "T")
            b_dir = make(tmp, "b", 265, 528, "morse", "T")
            rounds = []
            for n in range(a.continuations + 1):
                rounds.append(fit(tarnel, b_dir, a_dir, extra +
                                  ["--save-parameters", "saved.txt"])["held"])
                shutil.copy(os.path.join(b_dir, "saved.txt"),
                            os.path.join(b_dir, "parameter.txt"))
            print("continuations of the morse fit of b, held-out RMSE: " +
                  " ".join("%.4f" % v for v in rounds) +
                  "; largest change %.2f %%" %
                  (100 * max(abs(v / rounds[0] - 1) for v in rounds)))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
