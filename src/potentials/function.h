// The table of pair potential forms and the combination rules for unlike
// pairs. Everything a form has -- its name, its energy and derivatives, the
// sums the fit and the report make, its LAMMPS pair style -- is reached
// through its row.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tarnel {

using PairFunction = double (*)(double d, double r, double a, double x);

struct DerivativeSums;
struct Globe;

// The range a fit keeps one parameter in unless told otherwise; a fixed
// parameter is not fitted at all.
struct Bound {
  double low = 0, high = 0;
  bool fixed = false;
};

// How a form is written for LAMMPS: a pair style whose coefficients give
// the same energies, or the reason there is none.
struct LammpsStyle {
  std::string_view style;    // empty when the form has no style
  std::string_view refusal;  // why, when it has none
  int coefficients = 0;      // written per pair_coeff line
  // The style's coefficients from d (kcal/mol), r and a.
  std::array<double, 3> (*convert)(double d, double r, double a) = nullptr;
  // The coefficients of a pair without interaction.
  std::string_view no_interaction;
  // For the "table" style: dE/dx (the energy's unit per angstrom) at
  // (d, r, a, x), from which the table's forces are written.
  PairFunction slope = nullptr;
};

// One potential form: its name in the control file, its energy and the
// three partial derivatives with respect to d, r and a for one distance,
// and the sums over one index pair's distances that the fit and the report
// make (the same kernel, sharing the exponentials of each distance).
struct Form {
  std::string_view name;
  PairFunction energy;
  PairFunction dd;
  PairFunction dr;
  PairFunction da;
  // f plus the energies of the distances xs at (d, r, a).
  double (*add_energies)(double f, double d, double r, double a,
                         std::span<const double> xs);
  // The same, adding the analytic derivatives into the sums.
  double (*add_energies_and_derivatives)(double f, DerivativeSums& sums,
                                         double d, double r, double a,
                                         std::span<const double> xs);
  // The same with numerical derivatives of step h.
  double (*add_energies_and_deviations)(double f, DerivativeSums& sums,
                                        double d, double r, double a,
                                        std::span<const double> xs, double h);
  // The model energies of points first..last of g into energies[0..], and
  // with `derivatives` the analytic derivative sums of the optimised
  // entries into sums[n nopt + j - 1]: the bits of model_energy point by
  // point, with the exponentials of many points taken in one batch.
  void (*add_point_energies)(const Globe& g, int first, int last,
                             bool derivatives, double* energies,
                             DerivativeSums* sums);
  // The same energies, and the analytic derivative sums of every index
  // pair group of point first + n, its group i at sums[offsets[n] + i]
  // (zeroed by the caller): the least-squares rows, batched likewise.
  void (*add_point_group_sums)(const Globe& g, int first, int last,
                               double* energies, DerivativeSums* sums,
                               const std::size_t* offsets);
  // Whether a is a parameter of the form (lj has none), and the default
  // ranges of d, r and a in a bounded fit.
  bool has_shape = true;
  std::array<Bound, 3> bounds;
  LammpsStyle lammps;
  // The energy as an OpenMM expression of the distance r and the pair's
  // parameters d, r0 and a (any consistent units).
  std::string_view openmm;
};

// All forms, in the order names are matched.
std::span<const Form> forms();
// The form whose name equals `name` (trailing blanks ignored), or null.
const Form* find_form(std::string_view name);
// "morse, morse42, lj or exp6": the names for messages.
std::string form_names();

// Combination rules: unlike-pair d and r from the like pairs' values, and
// the unlike a from both like pairs and the combined r.
double cbr_d(double p, double q);
double cbr_r(double p, double q);
double cbr_a(double ai, double aj, double ri, double rj, double rij);

}  // namespace tarnel
