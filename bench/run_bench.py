#!/usr/bin/env python3
"""Benchmarks tarnel against an earlier build, side by side in one run.

run_bench.py [--before REF] [--points N] [--atoms A] [--repeat R]
             [--threads T ...] [--before-threads T ...] [--modes M ...]
             [--kinds K ...] [--per-folder F] [--long-maxstep L]

A 10^6-point run: --points 1000000 --atoms 5 --per-folder 1000
--kinds energy analytic --modes comb --repeat 1.

Builds the working tree and REF (in a git worktree under build/bench), writes
large cases with gen_bench.py, and runs energy-only, numerical-fit and
analytic-fit runs in combination-rule and pair mode. For each it reports the
median wall time, seconds per descent pass, nanoseconds per distance and
pass, peak resident memory, the speed-up over the earlier build (at the same
thread count when it ran with it, else at its first) and of every thread count
over one thread. Every log must be byte-identical to the earlier build's.

Seconds per pass are (fit run - energy-only run) / passes. With
--long-maxstep L each fit also runs with maxstep L, and seconds per pass are
the difference of the two fits' times over the difference of their passes:
reading, set-up and the files cancel, which matters once a pass takes less
than a millisecond.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(src, out):
    sh(["cmake", "-S", src, "-B", out, "-DCMAKE_BUILD_TYPE=Release",
        "-DTARNEL_TESTS=OFF"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", out, "-j", str(min(6, os.cpu_count() or 2))],
       stdout=subprocess.DEVNULL)
    return os.path.join(out, "tarnel")


def timed(binary, case, threads):
    """(seconds, peak kB, log) of one run."""
    env = dict(os.environ)
    if threads:
        env["TARNEL_THREADS"] = str(threads)
    with tempfile.TemporaryFile() as log, tempfile.NamedTemporaryFile() as t:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", t.name,
                            binary], cwd=case, stdout=log,
                           stderr=subprocess.PIPE, env=env)
        sec = time.perf_counter() - start
        log.seek(0)
        text = log.read()
        kb = open(t.name).read().split()[-1]
        return sec, int(kb), text, p.returncode


def passes_and_distances(log, case):
    nitera = int(re.search(rb"Nitera=\s+(-?\d+)", log).group(1))
    converged = b"normally finished" in log
    return nitera + (1 if converged else 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", default=None,
                    help="git ref of the earlier build (default: bench/BEFORE)")
    ap.add_argument("--points", type=int, default=20000)
    ap.add_argument("--atoms", type=int, default=15)
    ap.add_argument("--maxstep", type=int, default=60)
    ap.add_argument("--long-maxstep", type=int, default=0,
                    help="also run each fit with this maxstep (0: off)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, nargs="*", default=None)
    ap.add_argument("--before-threads", type=int, nargs="*", default=[1],
                    help="thread counts of the earlier build (default: 1)")
    ap.add_argument("--modes", nargs="*", default=["comb", "pair"])
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"),
                    help="folder of the builds and cases (default build/bench)")
    ap.add_argument("--per-folder", type=int, default=0,
                    help="geometry files per folder (0: one folder)")
    ap.add_argument("--kinds", nargs="*",
                    default=["energy", "numerical", "analytic"],
                    help="energy is always run: the others subtract it")
    args = ap.parse_args()
    before_ref = args.before or open(os.path.join(HERE, "BEFORE")).read().split()[0]
    cores = len(os.sched_getaffinity(0))
    threads = args.threads or sorted({1, 2, 4, 8, cores} & set(range(1, cores + 1)))

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    tree = os.path.join(work, "before-src")
    if os.path.exists(tree):
        sh(["git", "-C", ROOT, "worktree", "remove", "--force", tree])
    sh(["git", "-C", ROOT, "worktree", "add", "--detach", tree, before_ref],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    before = build(tree, os.path.join(work, "before"))
    after = build(ROOT, os.path.join(work, "after"))

    kinds = ["energy"] + [k for k in args.kinds if k != "energy"]
    fits = [k for k in kinds if k != "energy"]
    long_kinds = [k + "-long" for k in fits] if args.long_maxstep > 0 else []
    print(f"before: {before_ref}   cores: {cores}   points: {args.points}   "
          f"atoms per molecule: {args.atoms}   repeats: {args.repeat} (medians)")
    for mode in args.modes:
        first_case = None
        for kind in kinds + long_kinds:
            case = os.path.join(work, f"case-{mode}-{kind}")
            shutil.rmtree(case, ignore_errors=True)
            maxstep = args.long_maxstep if kind.endswith("-long") else args.maxstep
            # The geometry is written once per mode and linked after that.
            extra = ["--per-folder", str(args.per_folder)]
            if first_case:
                extra += ["--geometry-from", first_case]
            sh([sys.executable, os.path.join(HERE, "gen_bench.py"), case,
                "--points", str(args.points), "--atoms", str(args.atoms),
                "--mode", mode, "--run", kind.removesuffix("-long"),
                "--maxstep", str(maxstep)]
               + extra)
            first_case = first_case or case
        distances = args.points * args.atoms * args.atoms
        results = {}
        for kind in kinds + long_kinds:
            case = os.path.join(work, f"case-{mode}-{kind}")
            runs = {f"before/{t}": (before, t) for t in args.before_threads}
            for t in threads:
                runs[f"after/{t}"] = (after, t)
            for name, (binary, t) in runs.items():
                # Interleaved repeats, so that both builds see the same noise.
                results.setdefault((kind, name), [])
            for _ in range(args.repeat):
                for name, (binary, t) in runs.items():
                    results[(kind, name)].append(timed(binary, case, t))
            ref = results[(kind, f"before/{args.before_threads[0]}")][0][2]
            for name in runs:
                for sec, kb, log, rc in results[(kind, name)]:
                    if log != ref or rc != 0:
                        sys.exit(f"{mode} {kind} {name}: log differs from the "
                                 f"earlier build's (exit {rc})")
        print(f"\n== {mode} mode: {distances} distances per pass "
              f"(logs identical to the earlier build)")
        print(f"{'run':<10} {'build':<10} {'median s':>9} {'s/pass':>9} "
              f"{'ns/dist/pass':>13} {'peak MB':>8} {'vs before':>10} "
              f"{'vs 1 thread':>12} {'pass vs before':>15} "
              f"{'pass vs 1 thr':>14}")
        for kind in kinds:
            base, base_pass = {}, {}
            for name in results:
                if name[0] != kind:
                    continue
                build_name = name[1]
                secs = [r[0] for r in results[name]]
                med = statistics.median(secs)
                peak = max(r[1] for r in results[name]) / 1024
                log = results[name][0][2]
                reading = statistics.median(
                    r[0] for r in results[("energy", build_name)])
                if kind == "energy":
                    # Reading and one energy pass: not separable here.
                    npass, per = 1, med
                elif long_kinds:
                    npass = passes_and_distances(log, None)
                    longer = results[(kind + "-long", build_name)]
                    extra = passes_and_distances(longer[0][2], None) - npass
                    per = (statistics.median(r[0] for r in longer) - med) / extra
                else:
                    npass = passes_and_distances(log, None)
                    per = (med - reading) / npass
                base[build_name] = med
                base_pass[build_name] = per
                same = f"before/{build_name.split('/')[1]}"
                first = f"before/{args.before_threads[0]}"
                # Whole runs, then passes, against the earlier build and
                # against one thread of the same build.
                ratios = []
                for table, value in ((base, med), (base_pass, per)):
                    ref_s = table.get(same, table.get(first))
                    ratios.append(ref_s / value if ref_s else 1.0)
                    ratios.append(table.get("after/1", value) / value
                                  if build_name.startswith("after")
                                  else float("nan"))
                print(f"{kind:<10} {build_name:<10} {med:9.3f} {per:9.4f} "
                      f"{per / distances * 1e9:13.2f} {peak:8.1f} "
                      f"{ratios[0]:9.2f}x {ratios[1]:11.2f}x "
                      f"{ratios[2]:14.2f}x {ratios[3]:13.2f}x")


if __name__ == "__main__":
    main()
