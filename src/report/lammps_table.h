// A LAMMPS "table" section of one pair of atom types: energies and forces
// of a form at points equally spaced in x^2, from the nearest distance the
// data hold out to the cutoff, so that LAMMPS' spline table (in x^2, with as
// many points as the file) is the cubic spline through exactly these
// values; and the largest error of that spline against the form. The
// number of points follows from the error: the fewest (to a percent) that
// keep it within kTableRelativeError.
#pragma once

#include <string>

#include "potentials/function.h"

namespace tarnel {

// Of the larger of |E| and d, between the table's points.
inline constexpr double kTableRelativeError = 1e-6;
// More points than any table needs; a form that needs more is refused.
inline constexpr int kMostTablePoints = 20000000;

struct TableSection {
  std::string keyword;
  std::string text;      // keyword line, N/RSQ line, blank line, the rows
  double inner = 0;      // first distance, angstrom
  double max_error = 0;  // largest |E_table - E| between the points
  // The same, relative to the larger of |E| and d where it occurs.
  double max_relative = 0;
};

// The fewest points for which the table of `form` at d (kcal/mol), r, a
// from `inner` to `cutoff` errs by at most kTableRelativeError; 0 when the
// energy or the force is not finite there or no number of points will do.
int table_points(const Form& form, double d, double r, double a, double inner,
                 double cutoff);

// The section `keyword` with `points` points.
TableSection table_section(const Form& form, const std::string& keyword,
                           double d, double r, double a, double inner,
                           double cutoff, int points);

// A section without interaction.
std::string zero_section(const std::string& keyword, double cutoff);

}  // namespace tarnel
