"""Extended XYZ fixtures: a five-file run directory as ASE frames, and ASE
frames back in the five-file layout, from the values ASE wrote."""

import os

import numpy as np
from ase import Atoms


def read_xyz_molecule(path):
    """Names, positions and charges of one geometry file of the xyz layout."""
    with open(path) as f:
        lines = f.read().splitlines()
    n = int(lines[0].split()[0])
    names, pos, q = [], [], []
    for line in lines[2:2 + n]:
        w = line.split()
        names.append(w[0])
        pos.append([float(v) for v in w[1:4]])
        q.append(float(w[4]))
    return names, pos, q


def five_file_frames(directory, symbols=None):
    """The data points of an xyz-layout directory (QM.txt, molfile.txt,
    molfile1.txt) as ASE frames: energy as interaction_energy, the split as
    a molecule column, the charges as initial charges, the QM.txt name.
    `symbols` maps atom names to element symbols (default: as they are)."""
    symbols = symbols or {}

    def lines(name):
        with open(os.path.join(directory, name)) as f:
            return [l for l in f.read().splitlines() if l.strip()]

    frames = []
    for qm, m1, m2 in zip(lines("QM.txt"), lines("molfile.txt"),
                          lines("molfile1.txt")):
        a = read_xyz_molecule(os.path.join(directory, m1.split()[0]))
        b = read_xyz_molecule(os.path.join(directory, m2.split()[0]))
        names = a[0] + b[0]
        atoms = Atoms([symbols.get(n, n) for n in names],
                      positions=a[1] + b[1])
        atoms.set_initial_charges(a[2] + b[2])
        atoms.arrays["molecule"] = np.array([0] * len(a[0]) + [1] * len(b[0]))
        energy, _, name = qm.strip().partition(" ")
        atoms.info["interaction_energy"] = float(energy)
        if name.strip():
            atoms.info["name"] = name.strip()
        frames.append(atoms)
    return frames


def molecules(atoms, split):
    """The atom indices of the two molecules, as tarnel splits the frame:
    by the molecule column (smaller value first) or the n1 key."""
    n = len(atoms)
    if split == "column":
        m = atoms.arrays["molecule"]
        low = min(m)
        return ([i for i in range(n) if m[i] == low],
                [i for i in range(n) if m[i] != low])
    n1 = int(atoms.info["n1"])
    return list(range(n1)), list(range(n1, n))


def write_five_file(frames, directory, split, factor=1.0, charged=True,
                    names=None):
    """The frames (as read back from what ASE wrote) in the xyz layout:
    energies times `factor` written to round-trip, coordinates and charges
    as read. `names` maps a symbol to the atom name written."""
    names = names or {}
    qm, l1, l2 = [], [], []
    for k, atoms in enumerate(frames, 1):
        charges = (atoms.get_initial_charges() if charged else
                   np.zeros(len(atoms)))
        for m, part in enumerate(molecules(atoms, split)):
            fname = "m%d-%05d.xyz" % (m + 1, k)
            with open(os.path.join(directory, fname), "w") as f:
                f.write("%d\ntitle\n" % len(part))
                for i in part:
                    s = atoms.get_chemical_symbols()[i]
                    x, y, z = atoms.positions[i]
                    f.write("%s %r %r %r %r\n" % (names.get(s, s), float(x),
                                                  float(y), float(z),
                                                  float(charges[i])))
            (l1 if m == 0 else l2).append(fname)
        e = float(atoms.info["interaction_energy"]) * factor
        qm.append("%r %s" % (e, atoms.info.get("name", "")))
    for name, rows in (("QM.txt", qm), ("molfile.txt", l1),
                       ("molfile1.txt", l2)):
        with open(os.path.join(directory, name), "w") as f:
            f.write("\n".join(rows) + "\n")
