#include "report/openmm.h"

#include <cstdio>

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
  for_each_utf8(s, [&](long cp, std::string_view bytes) {
    char buf[8];
    if (cp < 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x",
                    static_cast<unsigned char>(bytes[0]));
      out += buf;
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      if (cp == '"' || cp == '\\') out += '\\';
      out += bytes;
    }
  });
  return out + "\"";
}

constexpr const char* kFunctions = R"py(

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
)py";

}  // namespace

std::string openmm_module(const Form& form, const PairEntries& entries,
                          const std::vector<std::string>& names,
                          bool ifcombrul) {
  std::string out =
      "\"\"\"The " + std::string(form.name) + " model fitted by tarnel (" +
      (ifcombrul ? "combination-rule mode" : "pair mode") +
      "), for OpenMM.\n\n"
      "Units kJ/mol and nm. Use:\n"
      "    import this_module\n"
      "    this_module.add_to_system(system, atom_names, first, second)\n"
      "\"\"\"\n\n"
      "FORM = " +
      py_string(std::string(form.name)) +
      "\n"
      "ENERGY = " +
      py_string(std::string(form.openmm)) +
      "\n\n"
      "# (first molecule's atom name, second's): the (d kJ/mol, r nm, a) of\n"
      "# every parameter entry the pair is filed under, summed.\n"
      "PAIRS = {\n";
  for (const std::string& x : names) {
    for (const std::string& y : names) {
      const std::vector<EntryParameters> list = entries.of(x, y);
      if (list.empty()) continue;
      out += "    (" + py_string(x) + ", " + py_string(y) + "): [";
      for (std::size_t k = 0; k < list.size(); ++k) {
        const EntryParameters& p = list[k];
        out += (k > 0 ? ", (" : "(") + format_number17(p.d) + ", " +
               format_number17(p.r / 10.0) + ", " + format_number17(p.a) + ")";
      }
      out += "],  # " + utf8_printable(list.front().label) + "\n";
    }
  }
  return out + "}\n" + kFunctions;
}

}  // namespace tarnel
