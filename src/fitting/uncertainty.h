// The uncertainty of fitted parameters from the normal matrix J^T W J at
// the optimum: sigma^2 (J^T W J)^+ over the parameters not held at a
// bound, with sigma^2 = sum w r^2 / (n - rank), the correlations, the
// condition number of the column-scaled Jacobian and the parameters in
// directions the data leave undetermined.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

struct Uncertainty {
  double sigma2 = 0;
  int rank = 0;                         // parameters the data determine
  std::vector<double> standard_errors;  // NaN where undetermined or held
  std::vector<double> correlations;     // m x m, row by row
  double condition = 0;                 // infinite when singular
  std::vector<std::string> undetermined;
};

// jtj: m x m, row by row, from rows weighted by sqrt(w); squares: sum w
// r^2 over `points` points; names[i] names parameter i; held[i]: it sits
// on an active bound and is held fixed (empty: none is).
Uncertainty uncertainty(const std::vector<double>& jtj, double squares,
                        std::size_t points,
                        const std::vector<std::string>& names,
                        const std::vector<bool>& held);

}  // namespace tarnel

namespace tarnel {

// Standard errors robust to residuals that are correlated within a
// cluster (a curve): the sandwich B^+ M B^+ over the parameters not held,
// with the bread B = J^T W J plus the priors' curvature and the meat
// M = G/(G-1) sum_c s_c s_c^T, s_c = sum over cluster c's points of
// sqrt(w) r J. bread and meat m x m row by row; `clusters` = G. The
// standard errors and correlations are those of B^+ M B^+; sigma2 and
// the condition number stay those of uncertainty().
Uncertainty sandwich(const std::vector<double>& bread,
                     const std::vector<double>& meat, int clusters,
                     const std::vector<std::string>& names,
                     const std::vector<bool>& held);

// Per parameter not held, the share weight c_i [B^-1]_ii of its
// posterior variance that a prior of curvature weight c_i accounts for:
// near 1 where the prior, not the data, sets it. NaN where held.
std::vector<double> prior_shares(const std::vector<double>& bread,
                                 const std::vector<double>& weighted_curvature,
                                 const std::vector<bool>& held);

}  // namespace tarnel
