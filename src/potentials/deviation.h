// The numerical derivative of one pair energy with respect to one of its
// parameters: central differences at h/4, h/2 and h, extrapolated twice.
#pragma once

#include "potentials/function.h"

namespace tarnel {

// Which parameter `deviation` varies.
enum class Param { d, r, a };

// The estimate from the energies f1..f6 at the six shifted values of the
// parameter, in the order below.
[[gnu::always_inline]] inline double extrapolation(double f1, double f2,
                                                   double f3, double f4,
                                                   double f5, double f6,
                                                   double h) {
  // Every difference is divided by the nominal h, not by the difference of
  // the shifted values.
  const double d1 = ((f4 - f3) + (f4 - f3)) / h;
  const double d2 = (f5 - f2) / h;
  const double d3 = ((f6 - f1) / h) / 2;
  const double r1 = (d1 - 0.25 * d2) / 0.75;
  const double r2 = (d2 - 0.25 * d3) / 0.75;
  return (r1 - 0.0625 * r2) / 0.9375;
}

// The estimate from energy(p) at the six shifted values of the parameter
// p0, in the order they are evaluated.
template <class Energy>
double extrapolate(Energy energy, double p0, double h) {
  const double f1 = energy(p0 - h);
  const double f2 = energy(p0 - h / 2);
  const double f3 = energy(p0 - h / 4);
  const double f4 = energy(h / 4 + p0);
  const double f5 = energy(h / 2 + p0);
  const double f6 = energy(h + p0);
  return extrapolation(f1, f2, f3, f4, f5, f6, h);
}

// dE/d(param) of `energy` at (d, r, a, x) with step h.
double deviation(PairFunction energy, Param param, double d, double r, double a,
                 double x, double h);

}  // namespace tarnel
