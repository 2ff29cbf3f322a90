# warning: do not use these parameters as they are: the fit warned of them (below).
# warning: the OO pair has a low repulsive wall: its exp6 energy turns over at 0.869 A at only 3.361 kJ/mol (1.357 kT at 298 K) and falls without bound below it (a wall needs 24.78 kJ/mol, 10 kT at 298 K, inside 0.8 x its closest contact).
# warning: the CTCT pair has a low repulsive wall: its exp6 energy turns over at 1.672 A at only 7.855 kJ/mol (3.17 kT at 298 K) and falls without bound below it (a wall needs 24.78 kJ/mol, 10 kT at 298 K, inside 0.8 x its closest contact).
# note: the descent stopped at its step limit (21 updates, gradient norm 0.0004025): it did not converge, and its parameters are not an optimum.
# note: the OO equilibrium distance 2.25 A lies below every OO distance of the data (4.755 to 9.835 A).
# note: the OO well is implausible for its elements: its distance 2.25 A is 0.6429 x the typical 3.5 A (UFF; named beyond 10 x the depth, implausible beyond 50 x it, under 0.8 x or over 1.5 x the distance).
"""The exp6 model fitted by tarnel (pair mode), for OpenMM.

Units kJ/mol and nm. Use:
    import this_module
    this_module.add_to_system(system, atom_names, first, second)
"""

FORM = "exp6"
ENERGY = "d*(6/(a-6)*exp(a*(1-r/r0)) - a/(a-6)*(r0/r)^6)"
# The Coulomb term of the charges, as the fit subtracted it: its
# constant in kJ/mol nm for charges in e.
COULOMB = False
COULOMB_KJ_PER_MOL_NM = 138.93544921874999

# The atom names the fit read, each its first NAME_BYTES bytes.
NAME_BYTES = 6
NAMES = ["O", "CT"]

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


def atom_name(name):
    """The name as the fit read it from a geometry file: its first 6 bytes,
    trailing blanks dropped. Raises ValueError for a name the fit did not
    see, which the model cannot place."""
    raw = name.encode("utf-8", "surrogateescape")[:NAME_BYTES]
    key = raw.decode("utf-8", "surrogateescape").rstrip(" ")
    if key not in NAMES:
        raise ValueError("atom name %r: the fitted data hold no atom of this "
                         "name (known: %s)" % (name, ", ".join(NAMES)))
    return key


def _coulomb_scale(openmm):
    """The factor on the charges that turns the engine's Coulomb constant
    into the fit's: the energy of two unit charges 1 nm apart, measured."""
    system = openmm.System()
    force = openmm.NonbondedForce()
    force.setNonbondedMethod(openmm.NonbondedForce.NoCutoff)
    for _ in range(2):
        system.addParticle(1.0)
        force.addParticle(1.0, 1.0, 0.0)
    system.addForce(force)
    context = openmm.Context(system, openmm.VerletIntegrator(1.0),
                             openmm.Platform.getPlatformByName("Reference"))
    context.setPositions([openmm.Vec3(0, 0, 0), openmm.Vec3(1, 0, 0)])
    energy = context.getState(getEnergy=True).getPotentialEnergy()
    value = energy.value_in_unit(openmm.unit.kilojoule_per_mole)
    return (COULOMB_KJ_PER_MOL_NM / value) ** 0.5


def add_to_system(system, atom_names, first_molecule_indices,
                  second_molecule_indices, charges=None):
    """Adds the fitted energy between the two molecules to `system`.

    atom_names: the name of every particle of the two molecules, by index,
    as the geometry files hold it; the two index lists are the molecules'
    particles. Only pairs with one atom in each molecule count, without
    cutoff. charges: per particle, in elementary charges, as the geometry
    files hold them; needed when COULOMB is true, whose NonbondedForce adds
    the Coulomb term of the pairs between the molecules. Returns the forces
    added: one per layer of parameter entries, then the Coulomb one.
    """
    openmm = _openmm()
    first = [int(i) for i in first_molecule_indices]
    second = [int(i) for i in second_molecule_indices]
    if COULOMB and charges is None:
        raise ValueError("this model holds the Coulomb term of the charges: "
                         "pass charges=")
    # One type per name and molecule, so that a pair is looked up with its
    # first molecule's atom first.
    names = ([("1", atom_name(atom_names[i])) for i in first] +
             [("2", atom_name(atom_names[i])) for i in second])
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
    if COULOMB:
        scale = _coulomb_scale(openmm)
        force = openmm.NonbondedForce()
        force.setNonbondedMethod(openmm.NonbondedForce.NoCutoff)
        members = set(first + second)
        for i in range(system.getNumParticles()):
            q = float(charges[i]) * scale if i in members else 0.0
            force.addParticle(q, 1.0, 0.0)
        # Only pairs between the molecules count: those within one are
        # excluded. Every other particle has no charge here, so its pairs
        # add nothing and need no exception.
        for group in (first, second):
            for a in range(len(group)):
                for b in range(a + 1, len(group)):
                    force.addException(group[a], group[b], 0.0, 1.0, 0.0)
        system.addForce(force)
        forces.append(force)
    return forces


# The run's first data point, for the recipe: atom names, the two
# molecules' indices, positions (nm) and charges (e).
POINT_NAMES = ["O", "O", "O", "O", "CT", "CT", "CT"]
POINT_FIRST = [0, 1, 2]
POINT_SECOND = [3, 4, 5, 6]
POINT_POSITIONS = [(0.0402, 0.057999999999999996, -0.0591), (0.019, 0.030880000000000001, -0.089719999999999994), (-0.085407425000000009, -0.057440000000000005, -0.068999999999999992), (0.62649999999999995, -0.0069900000000000006, -0.10996002199999999), (0.66409243200000001, -0.094211618999999996, 0.11322269199999999), (0.64481273756390001, 0.052390000000000006, 0.11333783986670001), (0.65061000000000002, 0.095610000000000001, -0.026101799999999998)]
POINT_CHARGES = [0, 0, 0, 0, 0, 0, 0]
POINT_ENERGY = -0.021079651960928269  # kJ/mol, as the fit computed it


def point_energy():
    """The energy of the first data point through OpenMM, in kJ/mol."""
    openmm = _openmm()
    system = openmm.System()
    for _ in POINT_NAMES:
        system.addParticle(1.0)
    add_to_system(system, POINT_NAMES, POINT_FIRST, POINT_SECOND,
                  charges=POINT_CHARGES)
    context = openmm.Context(system, openmm.VerletIntegrator(1.0),
                             openmm.Platform.getPlatformByName("Reference"))
    context.setPositions([openmm.Vec3(*p) for p in POINT_POSITIONS])
    energy = context.getState(getEnergy=True).getPotentialEnergy()
    return energy.value_in_unit(openmm.unit.kilojoule_per_mole)


if __name__ == "__main__":
    print("OpenMM %.17g kJ/mol, tarnel %.17g kJ/mol" % (point_energy(),
                                                      POINT_ENERGY))
