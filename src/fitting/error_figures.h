// The error figures of a set of points, one rule wherever they are given
// (results file, report, picture, set table, fit summary, Python): over
// every point taken, summed in point order. A residual that is not finite
// makes the RMSE and the MAE not finite (null in the results file), so
// that no figure silently leaves out a point; the largest absolute
// residual is that of the finite ones, and the others are counted apart.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace tarnel {

struct ErrorFigures {
  int points = 0;
  int non_finite = 0;  // residuals that are infinite or NaN
  double rmse = std::numeric_limits<double>::quiet_NaN();
  double mae = std::numeric_limits<double>::quiet_NaN();
  // The largest finite |residual| and its point (1-based among all n; 0:
  // none finite).
  double max_abs = std::numeric_limits<double>::quiet_NaN();
  std::size_t max_point = 0;
};

// Over the k in [0, n) with take(k), the residuals residual(k). No point:
// every figure NaN.
template <class Take, class Residual>
ErrorFigures error_figures(std::size_t n, Take take, Residual residual) {
  ErrorFigures e;
  double sq = 0, ab = 0, mx = -1;
  for (std::size_t k = 0; k < n; ++k) {
    if (!take(k)) continue;
    ++e.points;
    const double r = residual(k);
    sq += r * r;
    ab += std::fabs(r);
    if (!std::isfinite(r)) {
      ++e.non_finite;
    } else if (std::fabs(r) > mx) {
      mx = std::fabs(r);
      e.max_point = k + 1;
    }
  }
  if (e.points > 0) {
    e.rmse = std::sqrt(sq / e.points);
    e.mae = ab / e.points;
  }
  if (e.max_point > 0) e.max_abs = mx;
  return e;
}

// Over all n residuals.
template <class Residual>
ErrorFigures error_figures(std::size_t n, Residual residual) {
  return error_figures(
      n, [](std::size_t) { return true; }, residual);
}

}  // namespace tarnel
