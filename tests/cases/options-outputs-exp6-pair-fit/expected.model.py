# warning: the OO equilibrium distance 2.25 A lies below every OO distance of the data (4.755 to 9.835 A).
"""The exp6 model fitted by tarnel (pair mode), for OpenMM.

Units kJ/mol and nm. Use:
    import this_module
    this_module.add_to_system(system, atom_names, first, second)
"""

FORM = "exp6"
ENERGY = "d*(6/(a-6)*exp(a*(1-r/r0)) - a/(a-6)*(r0/r)^6)"

# (first molecule's atom name, second's): the (d kJ/mol, r nm, a) of
# every parameter entry the pair is filed under, summed.
PAIRS = {
    ("O", "O"): [(0.011545679408737438, 0.22499989416492375, 10.850000045244196)],  # OO
    ("O", "CT"): [(0.10163999999999999, 0.32311000000000001, 13.199999999999999)],  # CTO
    ("CT", "O"): [(0.10163999999999999, 0.32311000000000001, 13.199999999999999)],  # CTO
    ("CT", "CT"): [(3.75, 0.25, 8.5020000000000007)],  # CTCT
}


def _openmm():
    try:
        import openmm
    except ImportError:
        from simtk import openmm
    return openmm


def add_to_system(system, atom_names, first_molecule_indices,
                  second_molecule_indices):
    """Adds the fitted pair energy between the two molecules to `system`.

    atom_names: the name of every particle of the system, by index (as in
    the geometry files); the two index lists are the molecules' particles.
    Only pairs with one atom in each molecule count, without cutoff. Returns
    the forces added: one per layer of parameter entries.
    """
    openmm = _openmm()
    first = [int(i) for i in first_molecule_indices]
    second = [int(i) for i in second_molecule_indices]
    # One type per name and molecule, so that a pair is looked up with its
    # first molecule's atom first.
    names = ([("1", atom_names[i].rstrip(" ")) for i in first] +
             [("2", atom_names[i].rstrip(" ")) for i in second])
    kinds = sorted(set(names))
    type_of = {}
    for i, key in zip(first + second, names):
        type_of[i] = kinds.index(key)
    n = len(kinds)
    tables = {}
    for t1, (m1, x) in enumerate(kinds):
        for t2, (m2, y) in enumerate(kinds):
            if m1 == "1" and m2 == "2":
                tables[(t1, t2)] = PAIRS.get((x, y), [])
    layers = max([len(v) for v in tables.values()] + [0])
    forces = []
    for k in range(layers):
        values = {"dtab": [0.0] * (n * n), "rtab": [0.1] * (n * n),
                  "atab": [12.0] * (n * n)}
        for (t1, t2), entries in tables.items():
            if k < len(entries):
                for name, v in zip(("dtab", "rtab", "atab"), entries[k]):
                    values[name][t1 + n * t2] = v
                    values[name][t2 + n * t1] = v
        force = openmm.CustomNonbondedForce(
            ENERGY + "; d=dtab(t1,t2); r0=rtab(t1,t2); a=atab(t1,t2)")
        force.addPerParticleParameter("t")
        for name, v in values.items():
            force.addTabulatedFunction(name, openmm.Discrete2DFunction(n, n, v))
        force.setNonbondedMethod(openmm.CustomNonbondedForce.NoCutoff)
        for i in range(system.getNumParticles()):
            force.addParticle([float(type_of.get(i, 0))])
        force.addInteractionGroup(first, second)
        system.addForce(force)
        forces.append(force)
    return forces
