/*
 * Writes the fitted model as a Python module for OpenMM. openmm_module puts the constants and the
 * pair dictionary in front of a fixed block of Python functions, which read them as module
 * globals, so the names on both sides must agree. openmm_point gives a further piece of module
 * text, holding one data point and a function that evaluates it; it calls functions of the fixed
 * block, and its script part runs on loading, so it belongs after openmm_module's text. Lengths
 * change from angstrom to nm on the way out, while energies stay in kJ/mol.
 */
#include "report/openmm.h"

#include <cstdio>

#include "core/freeformat.h"
#include "core/number_format.h"
#include "core/utf8_text.h"

namespace tarnel {

namespace {

// A Python string literal of text without quotes or backslashes in it
// other than escaped here.
// A Python string literal of the bytes of `s`: UTF-8 as it stands, control
// characters as \x escapes, and a byte that is no UTF-8 (a name cut inside
// a character) as the surrogate escape Python decodes it to, so that
// s.encode("utf-8", "surrogateescape") gives the bytes back.
std::string py_string(const std::string& s) {
  std::string out = "\"";
  // The callback gets one character at a time, as its code point and its bytes; a negative code
  // point marks a byte that is not valid UTF-8.
  for_each_utf8(s, [&](long cp, std::string_view bytes) {
    char buf[8];
    if (cp < 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x",
                    static_cast<unsigned char>(bytes[0]));
      out += buf;
    } else if (cp < 0x20 || cp == 0x7F) {
      // A raw newline would end the Python literal, so control characters are spelled out: a tab
      // becomes \x09 and DEL \x7f.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // The enclosing double quote and the backslash are the only printable characters that need
      // escaping, so C" is written as C\".
      if (cp == '"' || cp == '\\') out += '\\';
      out += bytes;
    }
  });
  return out + "\"";
}

// add_to_system types particles by molecule and name, so an atom name present in both molecules
// gets two types and PAIRS is looked up with the first molecule's name first. The tables are
// filled at both (t1,t2) and (t2,t1), because OpenMM may take either particle of a pair first. A
// layer a pair does not fill keeps d = 0. Particles outside both molecules get type 0 merely to
// have a value; the interaction group keeps them out. _coulomb_scale takes a square root because
// the factor is applied to both charges of a pair and so enters the energy squared.
constexpr const char* kFunctions = R"py(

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
)py";

}  // namespace

// `names` serves for both molecules and also becomes NAMES, against which atom_name checks, so a
// name left out here is rejected by the module when it is used.
std::string openmm_module(const Form& form, const PairEntries& entries,
                          const std::vector<std::string>& names, bool ifcombrul,
                          bool coulomb) {
  // The constants must be spelled exactly as kFunctions reads them. ENERGY is the form's
  // expression in r, d, r0 and a, to which add_to_system appends the table lookups. The Coulomb
  // constant is divided by 10 for nm, giving 138.93544921875, and is written even when COULOMB is
  // False.
  std::string out =
      "\"\"\"The " + std::string(form.name) + " model fitted by tarnel (" +
      (ifcombrul ? "combination-rule mode" : "pair mode") +
      "), for OpenMM.\n\n"
      "Units kJ/mol and nm. Use:\n"
      "    import this_module\n"
      "    this_module.add_to_system(system, atom_names, first, second" +
      (coulomb ? ", charges" : "") +
      ")\n"
      "\"\"\"\n\n"
      "FORM = " +
      py_string(std::string(form.name)) +
      "\n"
      "ENERGY = " +
      py_string(std::string(form.openmm)) +
      "\n"
      "# The Coulomb term of the charges, as the fit subtracted it: its\n"
      "# constant in kJ/mol nm for charges in e.\n"
      "COULOMB = " +
      std::string(coulomb ? "True" : "False") +
      "\nCOULOMB_KJ_PER_MOL_NM = " + format_number17(1389.3544921875 / 10) +
      "\n\n"
      "# The atom names the fit read, each its first NAME_BYTES bytes.\n"
      "NAME_BYTES = 6\nNAMES = [";
  // Goes through py_string, so that the Python strings compare equal to what atom_name decodes,
  // even for a name cut inside a UTF-8 character.
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i ? ", " : "") + py_string(names[i]);
  }
  out +=
      "]\n\n"
      "# (first molecule's atom name, second's): the (d kJ/mol, r nm, a) of\n"
      "# every parameter entry the pair is filed under, summed.\n"
      "PAIRS = {\n";
  // Both orders of two names are looked up and stored under their own keys, so entries that depend
  // on which molecule holds which atom are kept apart. Two names give up to four keys.
  for (const std::string& x : names) {
    for (const std::string& y : names) {
      const std::vector<EntryParameters> list = entries.of(x, y);
      // A pair without entries is left out of the dictionary; PAIRS.get then returns an empty list
      // and the pair adds no energy.
      if (list.empty()) continue;
      out += "    (" + py_string(x) + ", " + py_string(y) + "): [";
      // The position in this list is the layer: add_to_system builds one force per position, and
      // OpenMM sums the forces.
      for (std::size_t k = 0; k < list.size(); ++k) {
        const EntryParameters& p = list[k];
        // Only r changes units: 3.4 angstrom is written as 0.34 nm, give or take the last digits,
        // since 17 are printed.
        out += (k > 0 ? ", (" : "(") + format_number17(p.d) + ", " +
               format_number17(p.r / 10.0) + ", " + format_number17(p.a) + ")";
      }
      // The trailing comment names the first entry only, even when the list holds several.
      out += "],  # " + utf8_printable(list.front().label) + "\n";
    }
  }
  return out + "}\n" + kFunctions;
}

// `expected` is the caller's energy for this same geometry in kJ/mol; it is written out for
// comparison and does not enter the OpenMM calculation.
std::string openmm_point(const Atoms& atoms, double expected) {
  std::string names, first, second, positions, charges;
  for (std::size_t i = 0; i < atoms.x.size(); ++i) {
    const std::string sep = i ? ", " : "";
    // Trailing blanks are dropped here as in atom_name, so the names match those in NAMES.
    names += sep + py_string(std::string(trim_right(atoms.name[i])));
    // Atoms with an index below n1 belong to the first molecule: with n1 = 3 and five atoms the
    // lists become 0, 1, 2 and 3, 4.
    std::string& molecule = static_cast<int>(i) < atoms.n1 ? first : second;
    // Tests the list itself instead of using `sep`: the second molecule starts at an index above
    // 0, where `sep` would put a comma in front of its first entry.
    molecule += (molecule.empty() ? "" : ", ") + std::to_string(i);
    // Angstrom to nm, the unit OpenMM assumes for bare numbers: 1.5 becomes 0.15.
    positions += sep + "(" + format_number17(atoms.x[i] / 10) + ", " +
                 format_number17(atoms.y[i] / 10) + ", " +
                 format_number17(atoms.z[i] / 10) + ")";
    // Charges are listed whether or not the model has a Coulomb term; add_to_system reads them
    // only when COULOMB is true.
    charges += sep + format_number17(atoms.q[i]);
  }
  // point_energy builds a new system from these lists and evaluates it on the Reference platform.
  // The masses and the integrator are there only because a Context needs them, as no step is
  // taken. Run as a script, the module prints both energies and leaves the comparison to the
  // reader.
  return "\n\n# The run's first data point, for the recipe: atom names, the "
         "two\n"
         "# molecules' indices, positions (nm) and charges (e).\n"
         "POINT_NAMES = [" +
         names +
         "]\n"
         "POINT_FIRST = [" +
         first +
         "]\n"
         "POINT_SECOND = [" +
         second +
         "]\n"
         "POINT_POSITIONS = [" +
         positions +
         "]\n"
         "POINT_CHARGES = [" +
         charges +
         "]\n"
         "POINT_ENERGY = " +
         format_number17(expected) + "  # kJ/mol, as the fit computed it\n" +
         R"py(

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
)py";
}

}  // namespace tarnel
