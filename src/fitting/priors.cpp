/*
 * Turns each prior into one residual row and gives the fit its objective, its curvature or its
 * share of the normal equations. prior_row settles a row's centre, width and scale; the functions
 * over several rows then pair rows[i] with x[i].
 */
#include "fitting/priors.h"

#include <cmath>

namespace tarnel {

namespace {

// The row's value and its derivative at x.
struct Value {
  double row, slope;
};

// A zero centre offers no relative scale, so the width then counts as absolute and value does not
// divide by zero.
double scale_of(const PriorRow& p) {
  return p.centre != 0.0 ? p.width * std::abs(p.centre) : p.width;
}

Value value(const PriorRow& p, double x) {
  if (p.log) {
    return {(std::log(x) - std::log(p.centre)) / p.width, 1.0 / (p.width * x)};
  }
  const double scale = scale_of(p);
  return {(x - p.centre) / scale, 1.0 / scale};
}

}  // namespace

PriorRow prior_row(int p, double low, double start, const Prior& asked) {
  PriorRow row;
  row.centre = std::isnan(asked.centre) ? start : asked.centre;
  row.width = std::isnan(asked.width) ? kPriorWidths[static_cast<std::size_t>(p)]
                                      : asked.width;
  // The log row needs both logarithms to exist: a positive low keeps x above zero within its
  // range.
  row.log = low > 0.0 && row.centre > 0.0;
  return row;
}

Bound guard_range(const PriorRow& row) {
  Bound b;
  if (row.log) {
    // For width 0.08 the factors are exp(-0.32) and exp(0.32), about 0.73 and 1.38.
    b.low = row.centre * std::exp(-kPriorGuard * row.width);
    b.high = row.centre * std::exp(kPriorGuard * row.width);
  } else {
    b.low = row.centre - kPriorGuard * scale_of(row);
    b.high = row.centre + kPriorGuard * scale_of(row);
  }
  return b;
}

double prior_objective(const std::vector<PriorRow>& rows, const double* x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value v = value(rows[i], x[i]);
    sum = sum + v.row * v.row;
  }
  return sum / 2.0;
}

std::vector<double> prior_curvatures(const std::vector<PriorRow>& rows,
                                     const double* x) {
  std::vector<double> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value v = value(rows[i], x[i]);
    out.push_back(v.slope * v.slope);
  }
  return out;
}

void add_priors(const std::vector<PriorRow>& rows, const double* x,
                double weight, NormalEquations& ne) {
  const std::size_t m = rows.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Value v = value(rows[i], x[i]);
    // Each row depends on one parameter, so only the diagonal changes; the index needs ne.m equal
    // to rows.size().
    ne.jtj[i * m + i] = ne.jtj[i * m + i] + weight * (v.slope * v.slope);
    ne.jtr[i] = ne.jtr[i] + weight * (v.slope * v.row);
    // The full square, without prior_objective's half; ne.squares stays the data's alone.
    ne.losses = ne.losses + weight * (v.row * v.row);
  }
}

}  // namespace tarnel
