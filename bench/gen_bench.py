#!/usr/bin/env python3
"""Writes a large, deterministic benchmark case for tarnel.

gen_bench.py OUTDIR [--points N] [--atoms A] [--mode comb|pair]
             [--run energy|numerical|analytic] [--maxstep M] [--numcord C]
             [--per-folder F] [--geometry-from CASE] [--extxyz]

Each data point is two neutral molecules of A atoms (types C, H, N, O) placed
3 to 6 angstrom apart, in the "mol" layout, with a smooth reference energy, so
that a morse fit runs without diverging. Same arguments, same files.

For large runs (10^6 points), --per-folder F puts the geometry files in
folders of F files each, and --geometry-from CASE links the geometry of an
earlier case made with the same --points, --atoms and --seed instead of
writing it again (the reference energies come out the same).

--extxyz writes the same points as one extended XYZ file, data.xyz (run
with --data data.xyz; 10^7 points would be 10^7 geometry files), instead
of the geometry and list files: a frame per point, the first molecule's
atom count as n1, the energy as interaction_energy with its unit, the
charges as a column.
"""
import argparse
import math
import os
import random

TYPES = [("C", 0.43932, 3.851, 12.0), ("H", 0.184096, 2.886, 12.0),
         ("N", 0.288696, 3.66, 12.0), ("O", 0.25104, 3.5, 12.0)]


def molecule(rng, atoms):
    """Atoms with charges in thousandths that sum to zero, as in a neutral
    molecule: the last atom takes what the others leave."""
    out = []
    for n in range(atoms):
        name = TYPES[rng.randrange(len(TYPES))][0]
        out.append([name, rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5),
                    rng.uniform(-1.5, 1.5), round(rng.uniform(-0.3, 0.3) * 1000)])
    out[-1][4] = -sum(atom[4] for atom in out[:-1])
    return [(n, x, y, z, q / 1000) for n, x, y, z, q in out]


def control(args):
    fit = args.run != "energy"
    lines = [
        "potential type", "morse",
        "first data point", "1",
        "last data point", str(args.points),
        "numcord", str(args.numcord),
        "input file type", "mol",
        "combination rules", "T" if args.mode == "comb" else "F",
        "energy only", "F" if fit else "T",
        "coulomb", "T",
        "numerical derivatives", "T" if args.run == "numerical" else "F",
        "h", "1.0e-3",
        "weighted", "F",
        "sigma weight", "0 1",
        "step", "1.0e-6",
        "maxstep", str(args.maxstep),
        "conver", "1.0e-12",
    ]
    return "\n".join(lines) + "\n"


def parameters(mode):
    if mode == "comb":
        rows = [f"{t} {d} {r} {a}" for t, d, r, a in TYPES]
        return f"{len(TYPES)} {len(TYPES)}\n" + "\n".join(rows) + "\n"
    rows = []
    for i, (ti, di, ri, ai) in enumerate(TYPES):
        for tj, dj, rj, aj in TYPES[i:]:
            rows.append(f"{ti}{tj} {2 * di * dj / (di + dj)} {(ri + rj) / 2} 12.0")
    return f"{len(rows)} {len(rows)}\n" + "\n".join(rows) + "\n"


def write_extxyz(args):
    """The points of the five-file case of the same arguments, drawn in the
    same order, as frames of data.xyz (written in pieces: 10^7 points are
    some 4.5 GB)."""
    rng = random.Random(args.seed)
    os.makedirs(args.outdir, exist_ok=True)
    n = 2 * args.atoms
    with open(os.path.join(args.outdir, "data.xyz"), "w") as f:
        frames = []
        for k in range(1, args.points + 1):
            sep = rng.uniform(3.0, 6.0)
            a = molecule(rng, args.atoms)
            b = [(s, x, y, z + sep + 3.0, q)
                 for s, x, y, z, q in molecule(rng, args.atoms)]
            e = -20.0 * math.exp(-(sep - 3.5) ** 2) + rng.uniform(-1, 1)
            frames.append(f"{n}\nProperties=species:S:1:pos:R:3:charge:R:1 "
                          f"n1={args.atoms} interaction_energy={e:.6f} "
                          f"energy_unit=kJ/mol name=\"point {k}\"\n"
                          + "".join(f"{s} {x:.6f} {y:.6f} {z:.6f} {q:.3f}\n"
                                    for s, x, y, z, q in a + b))
            if len(frames) == 10000:
                f.write("".join(frames))
                frames = []
        f.write("".join(frames))
    with open(os.path.join(args.outdir, "parameter.txt"), "w") as f:
        f.write(parameters(args.mode))
    with open(os.path.join(args.outdir, "input"), "w") as f:
        f.write(control(args))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--points", type=int, default=20000)
    p.add_argument("--atoms", type=int, default=15)
    p.add_argument("--mode", choices=["comb", "pair"], default="comb")
    p.add_argument("--run", choices=["energy", "numerical", "analytic"],
                   default="numerical")
    p.add_argument("--maxstep", type=int, default=20)
    p.add_argument("--numcord", type=int, default=225)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--per-folder", type=int, default=0)
    p.add_argument("--geometry-from", default=None)
    p.add_argument("--extxyz", action="store_true")
    args = p.parse_args()
    if args.extxyz:
        return write_extxyz(args)
    rng = random.Random(args.seed)
    os.makedirs(args.outdir, exist_ok=True)
    geo = os.path.join(args.outdir, "geo")
    write = args.geometry_from is None
    if write:
        os.makedirs(geo, exist_ok=True)
    elif not os.path.exists(geo):
        os.symlink(os.path.join(os.path.abspath(args.geometry_from), "geo"), geo)
    qm, names = [], []
    for k in range(1, args.points + 1):
        sep = rng.uniform(3.0, 6.0)
        a = molecule(rng, args.atoms)
        b = [(n, x, y, z + sep + 3.0, q) for n, x, y, z, q in molecule(rng, args.atoms)]
        if args.per_folder > 0:
            folder = f"geo/{(k - 1) // args.per_folder:04d}"
            name = f"{folder}/p{k:07d}.mol"
            if write and (k - 1) % args.per_folder == 0:
                os.makedirs(os.path.join(args.outdir, folder), exist_ok=True)
        else:
            name = f"geo/p{k:06d}.mol"
        if write:
            with open(os.path.join(args.outdir, name), "w") as f:
                f.write(f"{2 * args.atoms} {args.atoms} {args.atoms}\npoint {k}\n"
                        + "".join(f"{n} {x:.6f} {y:.6f} {z:.6f} {q:.3f}\n"
                                  for n, x, y, z, q in a + b))
        qm.append(f"{-20.0 * math.exp(-(sep - 3.5) ** 2) + rng.uniform(-1, 1):.6f}")
        names.append(name)
    with open(os.path.join(args.outdir, "QM.txt"), "w") as f:
        f.write("\n".join(qm) + "\n")
    with open(os.path.join(args.outdir, "molfile.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    open(os.path.join(args.outdir, "molfile1.txt"), "w").close()
    with open(os.path.join(args.outdir, "parameter.txt"), "w") as f:
        f.write(parameters(args.mode))
    with open(os.path.join(args.outdir, "input"), "w") as f:
        f.write(control(args))


if __name__ == "__main__":
    main()
