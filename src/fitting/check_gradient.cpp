#include "fitting/check_gradient.h"

#include <algorithm>
#include <cmath>

#include "fitting/descent.h"

namespace tarnel {

std::vector<GradientComparison> check_gradient(const Form& form, double h,
                                               Globe& g) {
  gradient(form, Derivatives::analytic, 0.0, g);
  const Array1<double> ad = g.gd, ar = g.gr, aa = g.ga;
  gradient(form, Derivatives::numerical, h, g);
  // Components far below the largest are compared against its scale, so
  // that rounding noise in a vanishing component is no disagreement.
  double scale = 0;
  for (int j = 1; j <= g.nopt; ++j) {
    scale =
        std::max({scale, std::fabs(ad(j)), std::fabs(ar(j)), std::fabs(aa(j))});
  }
  std::vector<GradientComparison> rows;
  for (int j = 1; j <= g.nopt; ++j) {
    const std::pair<char, std::pair<double, double>> parts[] = {
        {'d', {ad(j), g.gd(j)}},
        {'r', {ar(j), g.gr(j)}},
        {'a', {aa(j), g.ga(j)}}};
    for (const auto& [param, values] : parts) {
      const auto [a, n] = values;
      const double diff = std::fabs(a - n);
      const double size = std::max(std::fabs(a), std::fabs(n));
      const double relative = size > 0 ? diff / size : (diff == 0 ? 0.0 : NAN);
      const bool agrees =
          diff <= kGradientTolerance * std::max(size, 1e-8 * scale);
      rows.push_back({j, param, a, n, relative, agrees});
    }
  }
  return rows;
}

bool print_gradient_check(const std::vector<GradientComparison>& rows,
                          const std::vector<std::string>& labels, double h,
                          Log& log) {
  log.line(LogLine().text("gradient check, numerical step h =").real(h));
  log.line(
      LogLine().text("entry       parameter  analytic gradient         "
                     "numerical gradient        relative difference"));
  int bad = 0;
  for (const GradientComparison& c : rows) {
    LogLine line;
    line.text(fixed_width(labels[static_cast<std::size_t>(c.j - 1)], 12))
        .text(std::string(1, c.param) + "         ")
        .real(c.analytic)
        .real(c.numerical)
        .real(c.relative);
    if (!c.agrees) {
      line.text(" DIFFERS");
      ++bad;
    }
    log.line(line);
  }
  if (bad == 0) {
    log.line(LogLine().text("all " + std::to_string(rows.size()) +
                            " gradient components agree to 1e-6 relative"));
  } else {
    log.line(LogLine().text(std::to_string(bad) + " of " +
                            std::to_string(rows.size()) +
                            " gradient components differ by more than 1e-6 "
                            "relative"));
  }
  return bad == 0;
}

}  // namespace tarnel
