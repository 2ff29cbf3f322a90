"""Small whole runs for the engine tests: energy-only runs of every form in
both modes, on fixtures that show the ordinary case and the cases where a
pair of atoms takes several parameter entries or none.

run_case(tarnel, case, form, into, coulomb) writes the input files, runs
tarnel with --json, --export-lammps and --export-openmm (and with coulomb,
the Coulomb removal and --export-coulomb), and returns the points (atom
names, coordinates and charges per molecule), the model energies, the
Coulomb energies and the paths.
"""
import json
import os
import subprocess

FORMS = ("morse", "morse42", "lj", "exp6")

# Molecule shapes (angstrom), the second placed at each separation along x.
FIRST = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]
SECOND = [(0.0, 0.3, 0.2), (1.0, 0.5, 0.0), (0.4, -0.8, 0.5)]
# The first puts atoms 1.3 angstrom apart, nearer than half of any r: a
# table must still hold them.
SEPARATIONS = (2.2, 3.5, 4.0, 5.2)
# Charges (e) of the atoms, in the order of the shapes: neutral molecules.
FIRST_CHARGES = (-0.42, 0.25, 0.17)
SECOND_CHARGES = (0.31, -0.36, 0.05)

# name: (combination rules, labels, names of the first and second molecule)
CASES = {
    # the ordinary cases; N has no parameter entry
    "pair": (False, ["CO", "CH", "HO", "HH"], ["C", "H", "H"], ["O", "H", "N"]),
    "comb": (True, ["C", "H", "O"], ["C", "H", "H"], ["O", "H", "N"]),
    # two labels for the same pairs
    "pair-duplicate": (False, ["HeNe", "NeHe", "HeHe"], ["He", "Ne"],
                       ["Ne", "He", "Ne"]),
    # C+AH and CA+H both join to CAH
    "pair-collision": (False, ["CAH", "CH", "AHH"], ["C", "CA"],
                       ["AH", "H", "H"]),
    # A+AA = AA+A: every A-AA pair takes two entries, either way round
    "comb-collision-both-ways": (True, ["A", "AA"], ["A", "AA"],
                                 ["AA", "A", "A"]),
    # names longer than the 6 bytes the fit reads of them, as geometry
    # files hold them ("Nitrogen" has no entry)
    "comb-long-names": (True, ["Carbon", "Hydrog", "Oxygen"],
                        ["Carbon-1", "Hydrogen", "Hydrogen"],
                        ["Oxygen_w", "Hydrogen", "Nitrogen"]),
    # C+AH = CA+H, but AH+C alone: the molecule order matters
    "comb-collision-one-way": (True, ["C", "CA", "H", "AH"], ["C", "CA"],
                               ["AH", "H", "C"]),
}


def parameters(form, n):
    """n distinct (d, r, a) sets, a > 6 as exp6 needs."""
    return [(0.3 + 0.25 * i, 3.0 + 0.2 * i, 11.0 + 0.5 * i) for i in range(n)]


CONTROL = """potential type
{form}
first data point
1
last data point
{n}
numcord
50
input file type
xyz
combination rules
{comb}
energy only
T
coulomb
{coulomb}
numerical derivatives
F
step h
1.0e-3
weighted
F
gauss
0.0 1.0
step
1.0e-5
max steps
20
convergence limit
1.0e-6
"""


def geometry(names, shape, shift, charges):
    return [(name, x + shift, y, z, q)
            for name, (x, y, z), q in zip(names, shape, charges)]


def write_xyz(path, atoms):
    with open(path, "w") as f:
        f.write("%d\ngenerated\n" % len(atoms))
        for name, x, y, z, q in atoms:
            f.write("%s %.12f %.12f %.12f %r\n" % (name, x, y, z, q))


def fit_name(name):
    """The name as the fit reads it: its first 6 bytes."""
    return name.encode()[:6].decode()


def farthest_pair(points):
    """The largest distance between the two molecules of any point."""
    return max(((a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2 +
                (a[3] - b[3]) ** 2) ** 0.5
               for first, second in points for a in first for b in second)


def run_case(tarnel, case, form, into, coulomb=False, extra=()):
    comb, labels, names1, names2 = CASES[case]
    os.makedirs(into, exist_ok=True)
    points = []
    with open(os.path.join(into, "molfile.txt"), "w") as m1, \
            open(os.path.join(into, "molfile1.txt"), "w") as m2, \
            open(os.path.join(into, "QM.txt"), "w") as qm:
        for k, s in enumerate(SEPARATIONS, 1):
            first = geometry(names1, FIRST, 0.0, FIRST_CHARGES)
            second = geometry(names2, SECOND, s, SECOND_CHARGES)
            write_xyz(os.path.join(into, "a%d.xyz" % k), first)
            write_xyz(os.path.join(into, "b%d.xyz" % k), second)
            m1.write("a%d.xyz\n" % k)
            m2.write("b%d.xyz\n" % k)
            qm.write("-1.0 point-%d\n" % k)
            points.append((first, second))
    with open(os.path.join(into, "parameter.txt"), "w") as f:
        f.write("%d %d   npara nopt\n" % (len(labels), len(labels)))
        for label, (d, r, a) in zip(labels, parameters(form, len(labels))):
            f.write("%s %r %r %r\n" % (label, d, r, a))
    with open(os.path.join(into, "input"), "w") as f:
        f.write(CONTROL.format(form=form, n=len(points),
                               comb="T" if comb else "F",
                               coulomb="T" if coulomb else "F"))
    p = subprocess.run([tarnel, "-q", "--json", "results.json",
                        "--export-lammps", "pairs.in",
                        "--export-openmm", "model.py"] +
                       (["--export-coulomb"] if coulomb else []) + list(extra),
                       cwd=into, capture_output=True, text=True)
    with open(os.path.join(into, "results.json")) as f:
        results = json.load(f)
    found = results.get("data_points", [])
    return {"process": p, "points": points, "dir": into,
            "model": [q["model_energy"] for q in found],
            "coulomb": [q["coulomb_energy"] for q in found]}


def readme_recipe(marker):
    """The code block after `<!-- marker -->` in docs/engines.md, as
    written."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "docs", "engines.md"), encoding="utf-8") as f:
        text = f.read()
    after = text.split("<!-- %s -->" % marker, 1)[1]
    return after.split("```", 2)[1].split("\n", 1)[1]
