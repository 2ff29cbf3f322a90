// Sums over the distances of one index pair: the model-energy terms alone,
// or together with the three parameter derivatives. Each pair energy and
// its derivatives share the exponentials of one set of terms; the
// numerical derivative with respect to d reuses them too, since d does not
// enter them. Every sum adds its terms in slot order.
#pragma once

#include <span>

#include "potentials/deviation.h"

namespace tarnel {

// The running sums of one data point for one optimised entry.
struct DerivativeSums {
  double fd = 0, fr = 0, fa = 0;
};

template <class K>
double add_energies(double f, double d, double r, double a,
                    std::span<const double> xs) {
  for (double x : xs) f = f + K::energy(K::terms(r, a, x), d, r, a, x);
  return f;
}

template <class K>
double add_energies_and_derivatives(double f, DerivativeSums& s, double d,
                                    double r, double a,
                                    std::span<const double> xs) {
  for (double x : xs) {
    const typename K::Terms t = K::terms(r, a, x);
    s.fd = s.fd + K::dd(t, d, r, a, x);
    s.fr = s.fr + K::dr(t, d, r, a, x);
    s.fa = s.fa + K::da(t, d, r, a, x);
    f = f + K::energy(t, d, r, a, x);
  }
  return f;
}

template <class K>
double add_energies_and_deviations(double f, DerivativeSums& s, double d,
                                   double r, double a,
                                   std::span<const double> xs, double h) {
  for (double x : xs) {
    const typename K::Terms t = K::terms(r, a, x);
    s.fd = s.fd + extrapolate(
                      [&](double p) { return K::energy(t, p, r, a, x); }, d, h);
    s.fr = s.fr + extrapolate(
                      [&](double p) {
                        return K::energy(K::terms(p, a, x), d, p, a, x);
                      },
                      r, h);
    s.fa = s.fa + extrapolate(
                      [&](double p) {
                        return K::energy(K::terms(r, p, x), d, r, p, x);
                      },
                      a, h);
    f = f + K::energy(t, d, r, a, x);
  }
  return f;
}

}  // namespace tarnel
