// The partial derivatives of the combination rules in closed form: what an
// unlike pair's d, r and a change by when a like pair's parameters change.
#pragma once

namespace tarnel {

// d/dp and d/dq of a two-argument rule.
struct RulePartials {
  double p = 0, q = 0;
};

RulePartials cbr_d_partials(double p, double q);
RulePartials cbr_r_partials(double p, double q);

// The shape rule's partials with respect to each of its five arguments.
struct ShapePartials {
  double ai = 0, aj = 0, ri = 0, rj = 0, rij = 0;
};

ShapePartials cbr_a_partials(double ai, double aj, double ri, double rj,
                             double rij);

}  // namespace tarnel
