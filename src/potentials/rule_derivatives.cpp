#include "potentials/rule_derivatives.h"

namespace tarnel {

namespace {

// ln 4 as the shape rule rounds it.
constexpr double kL = 1.3862943649291992;

}  // namespace

// 2pq/(p+q): d/dp = 2q^2/(p+q)^2.
RulePartials cbr_d_partials(double p, double q) {
  const double s = p + q;
  const double s2 = s * s;
  return {(2.0 * (q * q)) / s2, (2.0 * (p * p)) / s2};
}

// pq(p+q)/(p^2+q^2): quotient rule with N' = 2pq + q^2, D' = 2p.
RulePartials cbr_r_partials(double p, double q) {
  const double n = (q * p) * (q + p);
  const double den = q * q + p * p;
  const double den2 = den * den;
  const double np = 2.0 * (p * q) + q * q;
  const double nq = 2.0 * (p * q) + p * p;
  return {(np * den - n * (2.0 * p)) / den2, (nq * den - n * (2.0 * q)) / den2};
}

// L/(1 - m/rij) with m the r rule applied to A = (1 - L/ai) ri and
// B = (1 - L/aj) rj.
ShapePartials cbr_a_partials(double ai, double aj, double ri, double rj,
                             double rij) {
  const double a = (1.0 - kL / ai) * ri;
  const double b = (1.0 - kL / aj) * rj;
  const double m = ((a + b) * (a * b)) / (b * b + a * a);
  const RulePartials dm = cbr_r_partials(a, b);
  const double t = 1.0 - m / rij;
  const double dv_dm = kL / (t * t) / rij;
  const double dv_drij = -(kL / (t * t)) * (m / (rij * rij));
  const double da_dai = kL * ri / (ai * ai);
  const double db_daj = kL * rj / (aj * aj);
  return {dv_dm * dm.p * da_dai, dv_dm * dm.q * db_daj,
          dv_dm * dm.p * (1.0 - kL / ai), dv_dm * dm.q * (1.0 - kL / aj),
          dv_drij};
}

}  // namespace tarnel
