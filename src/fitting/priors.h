// Gaussian priors of the least-squares fit: one residual row per free
// parameter, ((ln theta - ln centre) / width) for a parameter whose range
// lies above zero, else (theta - centre) / (width |centre|). The rows are
// weighted by a residual variance s^2 of the data, so that the objective
// is (1/2n) (sum w r^2 + s^2 sum row^2): a Bayesian prior of width `width`
// on ln theta for data of noise s, whose pull fades as 1/n as the points
// grow, and which scales with the energy unit as the data do.
#pragma once

#include <array>
#include <vector>

#include "fitting/fit_result.h"
#include "fitting/normal_equations.h"

namespace tarnel {

// The default widths of d, r and a, on ln theta: chosen by the held-out
// error of S66x8 fitted on half its curves and judged on the other half
// (both ways, four forms, both modes).
inline constexpr std::array<double, 3> kPriorWidths = {0.67, 0.08, 0.40};

// A parameter is kept within this many widths of its centre (on ln theta,
// or relative to the centre): a guard for directions the data hardly fix
// (a type without like pairs, whose d the rules let grow without end),
// where a prior as weak as precise data make it would not hold.
inline constexpr double kPriorGuard = 4.0;

// The prior's weight s^2 is never below this fraction of the data's mean
// square reference energy (1/n) sum w e^2: precise data (s tiny) keep a
// prior that still counts where the data are silent.
inline constexpr double kPriorFloor = 1e-4;

struct PriorRow {
  bool log = true;
  double centre = 0, width = 0;
};

// The row of parameter kind p (0: d, 1: r, 2: a) with range low.., start
// value `start` and the prior asked for (NaN fields: defaults).
PriorRow prior_row(int p, double low, double start, const Prior& asked);

// The guard's range of the row: kPriorGuard widths either side of the
// centre.
Bound guard_range(const PriorRow& row);

// (1/2) sum row^2 of the rows at x.
double prior_objective(const std::vector<PriorRow>& rows, const double* x);

// Per row, the square of the row's slope at x: the prior's curvature of
// (1/2) row^2 (Gauss-Newton).
std::vector<double> prior_curvatures(const std::vector<PriorRow>& rows,
                                     const double* x);

// Adds the rows at x, each weighted by `weight`, to J^T J, J^T r and the
// loss sum of `ne`.
void add_priors(const std::vector<PriorRow>& rows, const double* x,
                double weight, NormalEquations& ne);

}  // namespace tarnel
