/*
 * Turns each prior into a scaled deviation and its slope, which feed either the objective alone or
 * the normal equations. Rows and x share the order of the free columns.
 */
#include "fitting/priors.h"

#include <cmath>

namespace tarnel {

namespace {

// The row's value and its derivative at x.
struct Value {
  double row, slope;
};

Value value(const PriorRow& p, double x) {
  if (p.log) {
    return {(std::log(x) - std::log(p.centre)) / p.width, 1.0 / (p.width * x)};
  }
  // The width is relative to the centre, except at zero, where the scale would vanish: centre -4,
  // width 0.5 and x -3 give scale 2 and row 0.5.
  const double scale = p.centre != 0.0 ? p.width * std::abs(p.centre)
                                       : p.width;
  return {(x - p.centre) / scale, 1.0 / scale};
}

}  // namespace

PriorRow prior_row(int p, double low, double start, const Prior& asked) {
  PriorRow row;
  row.centre = std::isnan(asked.centre) ? start : asked.centre;
  row.width = std::isnan(asked.width) ? kPriorWidths[static_cast<std::size_t>(p)]
                                      : asked.width;
  // Both must be positive, as value() takes the centre's logarithm.
  row.log = low > 0.0 && row.centre > 0.0;
  return row;
}

double prior_objective(const std::vector<PriorRow>& rows, const double* x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value v = value(rows[i], x[i]);
    sum = sum + v.row * v.row;
  }
  return sum / 2.0;
}

void add_priors(const std::vector<PriorRow>& rows, const double* x,
                double points, NormalEquations& ne) {
  const std::size_t m = rows.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Value v = value(rows[i], x[i]);
    // Each row depends on one parameter, so only the diagonal changes; ne.squares stays the data's
    // own.
    ne.jtj[i * m + i] = ne.jtj[i * m + i] + points * (v.slope * v.slope);
    ne.jtr[i] = ne.jtr[i] + points * (v.slope * v.row);
    ne.losses = ne.losses + points * (v.row * v.row);
  }
}

}  // namespace tarnel
