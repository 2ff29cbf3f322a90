#!/usr/bin/env python3
"""Write the data points of a five-file run directory as one extended XYZ file.

    python3 tools/to_extxyz.py DIR OUT.extxyz [--control FILE]

DIR holds a control file (`input`, or FILE), QM.txt, molfile.txt and, in the
"xyz" layout, molfile1.txt with the geometry files they name. Every data
point from the control file's first to its last becomes one frame: the atom
names as species, the positions and charges as the geometry files hold them
(copied as text, so no digit changes), a `molecule` column (0 for the first
molecule, 1 for the second), the QM.txt energy as `interaction_energy` with
`energy_unit=kJ/mol` (the five-file layout's unit, so that the file says it)
and the rest of its line as `name`. Plain Python, no other package needed.
"""

import argparse
import os
import sys


def values(path):
    """The non-empty lines of a file, each split into its values."""
    with open(path) as f:
        return [line.replace(",", " ").split() for line in f if line.strip()]


def energies(path):
    """(energy, name) of every non-empty QM.txt line, the name as the
    program takes it: the rest of the line, one comma after the energy
    dropped, quotes around the whole name removed."""
    out = []
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        end = next((i for i, c in enumerate(line) if c in " \t,"), len(line))
        rest = line[end:].strip()
        if rest.startswith(","):
            rest = rest[1:].strip()
        if len(rest) >= 2 and rest[0] == rest[-1] and rest[0] in "'\"":
            rest = rest[1:-1]
        out.append((line[:end], rest))
    return out


def atoms(words, path):
    """Atom lines (name, x, y, z, charge) as text."""
    out = []
    for w in words:
        if len(w) < 5:
            sys.exit(f"{path}: an atom line needs name, x, y, z and charge")
        out.append(w[:5])
    return out


def read_point(directory, layout, first, second):
    """The atoms of one data point: (name, x, y, z, q, molecule) as text."""
    if layout == "xyz":
        parts = []
        for m, name in enumerate((first, second)):
            path = os.path.join(directory, name)
            lines = values(path)
            n = int(lines[0][0])
            with open(path) as f:
                raw = f.read().splitlines()
            body = [l.replace(",", " ").split() for l in raw[2:] if l.strip()]
            parts += [a + [str(m)] for a in atoms(body[:n], path)]
        return parts
    path = os.path.join(directory, first)
    with open(path) as f:
        raw = f.read().splitlines()
    head = raw[0].replace(",", " ").split()
    n1, n2 = int(head[1]), int(head[2])
    body = [l.replace(",", " ").split() for l in raw[2:] if l.strip()]
    found = atoms(body[:n1 + n2], path)
    return [a + ["0" if k < n1 else "1"] for k, a in enumerate(found)]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("directory")
    p.add_argument("output")
    p.add_argument("--control", default="input")
    args = p.parse_args()
    d = args.directory
    control = [l.split() for l in open(os.path.join(d, args.control))]
    first, last = int(control[3][0]), int(control[5][0])
    layout = control[9][0]
    qm = energies(os.path.join(d, "QM.txt"))
    list1 = values(os.path.join(d, "molfile.txt"))
    list2 = values(os.path.join(d, "molfile1.txt")) if layout == "xyz" else None
    with open(args.output, "w") as out:
        for k in range(first - 1, last):
            energy, name = qm[k]
            name = name.replace("\\", "\\\\")
            name = name.replace('"', '\\"')
            key = f' name="{name}"' if name else ""
            second = list2[k][0] if list2 else None
            point = read_point(d, layout, list1[k][0], second)
            out.write(f"{len(point)}\n")
            out.write("Properties=species:S:1:pos:R:3:initial_charges:R:1:"
                      f"molecule:I:1 interaction_energy={energy} "
                      f"energy_unit=kJ/mol{key} "
                      'pbc="F F F"\n')
            for a in point:
                out.write("  ".join(a) + "\n")


if __name__ == "__main__":
    main()
