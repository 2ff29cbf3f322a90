// Gaussian priors of the least-squares fit: one residual row per free
// parameter, ((ln theta - ln centre) / width) for a parameter whose range
// lies above zero, else (theta - centre) / (width |centre|), each counted
// n times, so that the objective becomes the data's plus
// (1/2) sum row^2 whatever the number of points.
#pragma once

#include <array>
#include <vector>

#include "fitting/fit_result.h"
#include "fitting/normal_equations.h"

namespace tarnel {

// The default widths of d, r and a, on ln theta: chosen on S66x8 fitted
// on half its curves and judged on the other half (r's width matters
// most: at 1 the held-out error grows fivefold).
inline constexpr std::array<double, 3> kPriorWidths = {2.5, 0.3, 1.5};

struct PriorRow {
  bool log = true;
  double centre = 0, width = 0;
};

// The row of parameter kind p (0: d, 1: r, 2: a) with range low.., start
// value `start` and the prior asked for (NaN fields: defaults).
PriorRow prior_row(int p, double low, double start, const Prior& asked);

// (1/2) sum row^2 of the rows at x.
double prior_objective(const std::vector<PriorRow>& rows, const double* x);

// Adds the rows at x, each counted `points` times, to J^T J, J^T r and the
// loss sum of `ne`.
void add_priors(const std::vector<PriorRow>& rows, const double* x,
                double points, NormalEquations& ne);

}  // namespace tarnel
