// The pair potential forms, their parameter derivatives and the
// combination rules for unlike pairs.
//
// Every form and derivative takes the well depth d, the equilibrium
// distance r, the shape parameter a and the distance x.
#pragma once

#include <span>
#include <string_view>

namespace tarnel {

using PairFunction = double (*)(double d, double r, double a, double x);

struct DerivativeSums;

// One potential form: its name in the control file, its energy, the three
// partial derivatives of the energy with respect to d, r and a, and the
// sums over one index pair's distances that the fit and the report make.
struct Form {
  std::string_view name;
  int exponentials;  // per evaluation of the energy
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
};

// All forms, in the order names are matched.
std::span<const Form> forms();
// The form whose name equals `name` (trailing blanks ignored), or null.
const Form* find_form(std::string_view name);

double morse(double d, double r, double a, double x);
double dmorse_d(double d, double r, double a, double x);
double dmorse_r(double d, double r, double a, double x);
double dmorse_a(double d, double r, double a, double x);

double morse42(double d, double r, double a, double x);
double dmorse42_d(double d, double r, double a, double x);
double dmorse42_r(double d, double r, double a, double x);
double dmorse42_a(double d, double r, double a, double x);

double lj(double d, double r, double a, double x);
double dlj_d(double d, double r, double a, double x);
double dlj_r(double d, double r, double a, double x);
double dlj_a(double d, double r, double a, double x);

double exp6(double d, double r, double a, double x);
double dexp6_d(double d, double r, double a, double x);
double dexp6_r(double d, double r, double a, double x);
double dexp6_a(double d, double r, double a, double x);

// Combination rules: unlike-pair d and r from the like pairs' values, and
// the unlike a from both like pairs and the combined r.
double cbr_d(double p, double q);
double cbr_r(double p, double q);
double cbr_a(double ai, double aj, double ri, double rj, double rij);

}  // namespace tarnel
