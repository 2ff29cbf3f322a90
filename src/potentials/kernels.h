// The four pair potential forms. Each kernel splits its work in two: the
// terms that need r, a and x (the exponentials and powers, computed once),
// and the energy and its three parameter derivatives built from them. Every
// expression keeps the grouping that fixes its rounding; d enters last, so
// a change of d alone reuses the terms.
//
// The terms come in three steps so that the exponentials of many distances
// can be taken in one batch: prepare() makes everything but the
// exponentials, exponents() writes the `exponentials` arguments of e^z, and
// take() stores their values. terms() does all three for one distance.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "potentials/function.h"

namespace tarnel {

// The default ranges of d, r and a in a bounded fit: wells deeper than
// zero, r and a where a chemist would look; a from `shape_low` on (a form
// without a shape parameter has it fixed).
constexpr std::array<Bound, 3> usual_bounds(double shape_low,
                                            bool shape_fixed = false) {
  return {Bound{1e-6, std::numeric_limits<double>::infinity(), false},
          Bound{0.5, 10.0, false}, Bound{shape_low, 100.0, shape_fixed}};
}

// The terms of kernel K at (r, a, x) with the C library's exp.
template <class K>
typename K::Terms one_terms(double r, double a, double x) {
  typename K::Terms t = K::prepare(r, a, x);
  if constexpr (K::exponentials > 0) {
    double z[K::exponentials];
    K::exponents(t, a, z);
    for (double& v : z) v = std::exp(v);
    K::take(t, z);
  }
  return t;
}

// v^n by repeated squaring (n >= 0).
inline double powint(double v, int n) {
  double y = (n % 2 != 0) ? v : 1.0;
  while ((n /= 2) != 0) {
    v = v * v;
    if (n % 2 != 0) y = y * v;
  }
  return y;
}

// The two exponentials of both Morse forms: e1 = e^{q a}, e2 = e^{q (a/2)}.
struct MorseExponentials {
  static constexpr int exponentials = 2;  // per distance
  template <class Terms>
  static void exponents(const Terms& t, double a, double* z) {
    z[0] = t.q * a;
    z[1] = t.q * (a * 0.5);
  }
  template <class Terms>
  static void take(Terms& t, const double* e) {
    t.e1 = e[0];
    t.e2 = e[1];
  }
};

// ------------------------------------------------------------------ morse
// E = d (e^{a(1-x/r)} - 2 e^{(a/2)(1-x/r)})
struct Morse : MorseExponentials {
  static constexpr std::string_view name = "morse";
  static constexpr std::array<Bound, 3> bounds = usual_bounds(1.0);
  // D0 (e^{-2 alpha (x - r0)} - 2 e^{-alpha (x - r0)}) with D0 = d,
  // alpha = a/(2r), r0 = r.
  static constexpr LammpsStyle lammps = {
      "morse", "", 3,
      [](double d, double r, double a) {
        return std::array<double, 3>{d, a / (2.0 * r), r};
      },
      "0 1 1"};
  static constexpr std::string_view openmm =
      "d*(exp(a*(1-r/r0)) - 2*exp(a/2*(1-r/r0)))";
  struct Terms {
    double q, e1, e2;
  };
  static Terms prepare(double r, double, double x) {
    return {1.0 - x / r, 0.0, 0.0};
  }
  static Terms terms(double r, double a, double x) {
    return one_terms<Morse>(r, a, x);
  }
  static double energy(const Terms& t, double d, double, double, double) {
    return (t.e1 - (t.e2 + t.e2)) * d;
  }
  static double dd(const Terms& t, double, double, double, double) {
    return t.e1 - (t.e2 + t.e2);
  }
  static double dr(const Terms& t, double d, double r, double a, double x) {
    return (t.e1 - t.e2) * ((x * (d * a)) / (r * r));
  }
  static double da(const Terms& t, double d, double, double, double) {
    return (t.e1 - t.e2) * (d * t.q);
  }
};

// ---------------------------------------------------------------- morse42
// E = d (e^{a(1-s)} - e^{(a/2)(1-s)} P),  s = x/r,  P = s^4 - 2 s^2 + 3
struct Morse42 : MorseExponentials {
  static constexpr std::string_view name = "morse42";
  static constexpr std::array<Bound, 3> bounds = usual_bounds(1.0);
  // Tabulated; the slope is dE/dx = (d/r) ((a/2) e2 P - e2 P' - a e1),
  // P' = 4 s^3 - 4 s.
  static constexpr LammpsStyle lammps = {
      "table", "", 0, nullptr, "", [](double d, double r, double a, double x) {
        const double s = x / r;
        const double q = 1.0 - s;
        const double e1 = std::exp(q * a);
        const double e2 = std::exp(q * (a * 0.5));
        const double s2 = s * s;
        const double p = 3.0 + (powint(s, 4) - (s2 + s2));
        const double dp = powint(s, 3) * 4.0 - 4.0 * s;
        return (d / r) * ((e2 * (p * (a * 0.5)) - e2 * dp) - e1 * a);
      }};
  static constexpr std::string_view openmm =
      "d*(exp(a*(1-s)) - exp(a/2*(1-s))*(s^4 - 2*s^2 + 3)); s=r/r0";
  struct Terms {
    double s, q, e1, e2, p;
  };
  static Terms prepare(double r, double, double x) {
    const double s = x / r;
    const double q = 1.0 - s;
    const double s2 = s * s;
    const double p = 3.0 + (powint(s, 4) - (s2 + s2));
    return {s, q, 0.0, 0.0, p};
  }
  static Terms terms(double r, double a, double x) {
    return one_terms<Morse42>(r, a, x);
  }
  static double energy(const Terms& t, double d, double, double, double) {
    return (t.e1 - t.e2 * t.p) * d;
  }
  static double dd(const Terms& t, double, double, double, double) {
    return t.e1 - t.e2 * t.p;
  }
  // The second term is the derivative 4 s^3 - 4 s of the polynomial.
  static double dr(const Terms& t, double d, double r, double a, double x) {
    return (t.e1 - t.e2 * (t.p * 0.5)) * ((x * (d * a)) / (r * r)) -
           t.e2 * ((powint(t.s, 3) * 4.0 - 4.0 * powint(t.s, 5)) * (d / x));
  }
  static double da(const Terms& t, double d, double, double, double) {
    return (t.e1 - t.e2 * (t.p * 0.5)) * (d * t.q);
  }
};

// --------------------------------------------------------------------- lj
// E = d ((r/x)^12 - 2 (r/x)^6); a is not used.
struct Lj {
  static constexpr std::string_view name = "lj";
  static constexpr std::array<Bound, 3> bounds = usual_bounds(1.0, true);
  static constexpr int exponentials = 0;  // per distance
  // 4 eps ((s/x)^12 - (s/x)^6) with eps = d, s = r / 2^(1/6).
  static constexpr LammpsStyle lammps = {
      "lj/cut", "", 2,
      [](double d, double r, double) {
        return std::array<double, 3>{d, r / std::pow(2.0, 1.0 / 6.0), 0.0};
      },
      "0 1"};
  static constexpr std::string_view openmm = "d*((r0/r)^12 - 2*(r0/r)^6)";
  struct Terms {
    double u6, u12;
  };
  static Terms prepare(double r, double, double x) {
    const double u = r / x;
    return {powint(u, 6), powint(u, 12)};
  }
  static Terms terms(double r, double a, double x) { return prepare(r, a, x); }
  static double energy(const Terms& t, double d, double, double, double) {
    return (t.u12 - (t.u6 + t.u6)) * d;
  }
  static double dd(const Terms& t, double, double, double, double) {
    return t.u12 - (t.u6 + t.u6);
  }
  static double dr(const Terms& t, double d, double r, double, double) {
    return (t.u12 - t.u6) * ((d / r) * 12.0);
  }
  static double da(const Terms&, double, double, double, double) { return 0.0; }
};

// ------------------------------------------------------------------- exp6
// E = d (6/(a-6) e^{a(1-x/r)} - a/(a-6) (r/x)^6)
struct Exp6 {
  static constexpr std::string_view name = "exp6";
  // a > 7 gives the energy a maximum, its wall; at a = 7 and below it
  // falls without bound as the atoms approach, and up to a = 8 the maximum
  // lies below zero. The wall's height is d times 9.0 at a = 9, 69 at 10,
  // 370 at 11 and 1705 at 12: from 12 on a pair of the usual depths has a
  // wall thermal motion does not cross. The unlike pairs the combination
  // rules derive then have a above 11.1 (with r from 0.5 to 10 and a up to
  // 100; the rule's a_ij can fall below both like pairs' when their r
  // differ).
  static constexpr double kLowestShape = 12.0;
  static constexpr std::array<Bound, 3> bounds = usual_bounds(kLowestShape);
  static constexpr int exponentials = 1;  // per distance
  // buck: A e^{-x/rho} - C/x^6 with A = d 6/(a-6) e^a, rho = r/a,
  // C = d a/(a-6) r^6.
  static constexpr LammpsStyle lammps = {
      "buck", "", 3,
      [](double d, double r, double a) {
        return std::array<double, 3>{d * 6.0 / (a - 6.0) * std::exp(a), r / a,
                                     d * a / (a - 6.0) * powint(r, 6)};
      },
      "0 1 0"};
  static constexpr std::string_view openmm =
      "d*(6/(a-6)*exp(a*(1-r/r0)) - a/(a-6)*(r0/r)^6)";
  struct Terms {
    double s, q, e1, u6;
  };
  static Terms prepare(double r, double, double x) {
    const double s = x / r;
    const double q = 1.0 - s;
    return {s, q, 0.0, powint(r / x, 6)};
  }
  static void exponents(const Terms& t, double a, double* z) { z[0] = t.q * a; }
  static void take(Terms& t, const double* e) { t.e1 = e[0]; }
  static Terms terms(double r, double a, double x) {
    return one_terms<Exp6>(r, a, x);
  }
  static double energy(const Terms& t, double d, double, double a, double) {
    const double c1 = 6.0 / (a - 6.0);
    const double c2 = a / (a - 6.0);
    return (t.e1 * c1 - t.u6 * c2) * d;
  }
  static double dd(const Terms& t, double, double, double a, double) {
    return t.e1 * (6.0 / (a - 6.0)) - t.u6 * (a / (a - 6.0));
  }
  static double dr(const Terms& t, double d, double r, double a, double) {
    return (t.e1 * t.s - t.u6) * ((6.0 * ((a * d) / r)) / (a - 6.0));
  }
  static double da(const Terms& t, double d, double, double a, double) {
    return (t.e1 * ((6.0 / (a - 6.0)) * t.q)) * d +
           (t.u6 - t.e1) * (d * (6.0 / ((a - 6.0) * (a - 6.0))));
  }
};

}  // namespace tarnel
