#!/usr/bin/env python3
"""Figures of several data sets on the bundled S66x8:
sets_bench.py TARNEL [REPEATS].

Splits S66x8 by whole curves into its first 33 curves (a) and the other 33
(b), fits one half with the other as --validate (both ways) and the whole
set with --cross-validate 5, all with the least-squares fit, and prints the
training and held-out RMSE and the median wall time of each run beside that
of the plain fit of the same training points.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
S66 = os.path.join(ROOT, "examples", "s66x8")


sys.path.insert(0, os.path.join(ROOT, "tests"))
import sets_test  # noqa: E402

sets_test.S66 = S66


def split(dst, first, last):
    """Points first..last (1-based) of S66x8 as the run directory dst."""
    return sets_test.select(dst, range(first, last + 1))


def timed(tarnel, args, cwd, out, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([tarnel, "-q", "--optimizer", "least-squares",
                        "--json", out] + args, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    with open(out) as f:
        return statistics.median(times), json.load(f)


def main():
    tarnel = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tmp = tempfile.mkdtemp(prefix="tarnel-sets-bench-")
    try:
        a = split(os.path.join(tmp, "a"), 1, 264)
        b = split(os.path.join(tmp, "b"), 265, 528)
        out = os.path.join(tmp, "r.json")
        print("%-34s %9s %9s %9s %9s %7s" % ("run", "train", "held-out",
                                             "time s", "plain s", "ratio"))
        for name, main, other in (("fit a (curves 1-33), judge b", a, b),
                                  ("fit b (curves 34-66), judge a", b, a)):
            plain, _ = timed(tarnel, [], main, out, repeats)
            t, j = timed(tarnel, ["--validate", other], main, out, repeats)
            s = j["sets"]
            print("%-34s %9.4f %9.4f %9.3f %9.3f %7.2f" %
                  (name, s[0]["rmse"], s[1]["rmse"], t, plain, t / plain))
        plain, _ = timed(tarnel, [], S66, out, repeats)
        t, j = timed(tarnel, ["--cross-validate", "5"], S66, out, repeats)
        cv = j["cross_validation"]
        print("%-34s %9.4f %9.4f %9.3f %9.3f %7.2f" %
              ("all 66 curves, --cross-validate 5", j["sets"][0]["rmse"],
               cv["held_out_rmse_mean"], t, plain, t / plain))
        print("  held-out RMSE per fold: %s; mean %.4f, sd %.4f; "
              "MAE mean %.4f, sd %.4f" %
              (" ".join("%.4f" % f["held_out_rmse"] for f in cv["folds"]),
               cv["held_out_rmse_mean"], cv["held_out_rmse_sd"],
               cv["held_out_mae_mean"], cv["held_out_mae_sd"]))
        print("  training RMSE per fold: %s" %
              " ".join("%.4f" % f["train_rmse"] for f in cv["folds"]))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
