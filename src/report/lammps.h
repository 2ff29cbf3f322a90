// The fitted parameters as LAMMPS input lines in real units (kcal/mol,
// angstrom): pair_style and one pair_coeff per pair of atom types, the
// derived unlike pairs written out, since LAMMPS does not mix these styles.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

inline constexpr double kKjPerKcal = 4.184;

// LAMMPS coefficients of one pair of atom types (1-based).
struct LammpsPair {
  int ti, tj;
  bool has_entry;     // false: no parameter entry, written as no interaction
  double d, r, a;     // the tool's parameters (kJ/mol, angstrom)
  std::array<double, 3> c;  // the style's coefficients
};

struct LammpsExport {
  const Form* form = nullptr;
  std::string style;  // the form's LAMMPS pair style
  std::vector<std::string>
      types;  // atom type names, LAMMPS type i = types[i-1]
  std::vector<LammpsPair> pairs;
};

// The coefficients for `form`. `types` are the atom type names (the
// table's types with combination rules, the atom names seen in the geometry
// in pair mode, where each pair label is matched to the two names it joins,
// in either order). Throws Error for a form that no LAMMPS style has.
LammpsExport lammps_export(const Form& form, const Globe& g,
                           const std::vector<std::string>& labels,
                           const std::vector<std::string>& types);

// The input lines, with a comment per pair giving the original values.
std::string lammps_text(const LammpsExport& e, double cutoff, bool ifcombrul);

}  // namespace tarnel
