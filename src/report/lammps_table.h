// A LAMMPS "table" section of one pair of atom types: energies and forces
// of a form at points equally spaced in x^2, from half the pair's r out to
// the cutoff, so that LAMMPS' linear table (in x^2, with as many points as
// the file) interpolates between exactly these values; and the largest
// error of that interpolation against the form.
#pragma once

#include <string>

#include "potentials/function.h"

namespace tarnel {

inline constexpr int kTablePoints = 20000;

struct TableSection {
  std::string text;      // keyword line, N/RSQ line, blank line, the rows
  double inner = 0;      // first distance, angstrom
  double max_error = 0;  // largest |E_table - E| between the points
  // The same, relative to the larger of |E| and d where it occurs.
  double max_relative = 0;
};

// The section `keyword` of `form` at d (kcal/mol), r, a up to `cutoff`.
TableSection table_section(const Form& form, const std::string& keyword,
                           double d, double r, double a, double cutoff);

// A section without interaction.
std::string zero_section(const std::string& keyword, double cutoff);

}  // namespace tarnel
