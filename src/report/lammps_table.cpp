#include "report/lammps_table.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/number_format.h"

namespace tarnel {

namespace {

// The distances LAMMPS places at the points of an RSQ section.
std::vector<double> distances(double inner, double cutoff, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] =
        std::sqrt(inner * inner + (cutoff * cutoff - inner * inner) *
                                      (static_cast<double>(i) / (n - 1)));
  }
  return x;
}

std::string header(const std::string& keyword, double inner, double cutoff,
                   int n) {
  return keyword + "\nN " + std::to_string(n) + " RSQ " +
         format_number17(inner) + " " + format_number17(cutoff) + "\n\n";
}

}  // namespace

TableSection table_section(const Form& form, const std::string& keyword,
                           double d, double r, double a, double cutoff) {
  TableSection t;
  t.inner = std::min(0.5 * r, 0.5 * cutoff);
  const std::vector<double> x = distances(t.inner, cutoff, kTablePoints);
  std::vector<double> e(x.size());
  t.text = header(keyword, t.inner, cutoff, kTablePoints);
  for (std::size_t i = 0; i < x.size(); ++i) {
    e[i] = form.energy(d, r, a, x[i]);
    const double f = -form.lammps.slope(d, r, a, x[i]);
    t.text += std::to_string(i + 1) + " " + format_number17(x[i]) + " " +
              format_number17(e[i]) + " " + format_number17(f) + "\n";
  }
  // LAMMPS interpolates linearly in x^2 between the points.
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const double q0 = x[i] * x[i];
    const double q1 = x[i + 1] * x[i + 1];
    for (double frac : {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}) {
      const double xs = std::sqrt(q0 + frac * (q1 - q0));
      const double exact = form.energy(d, r, a, xs);
      const double table = e[i] + frac * (e[i + 1] - e[i]);
      const double err = std::fabs(table - exact);
      t.max_error = std::max(t.max_error, err);
      t.max_relative = std::max(t.max_relative,
                                err / std::max(std::fabs(exact), std::fabs(d)));
    }
  }
  return t;
}

std::string zero_section(const std::string& keyword, double cutoff) {
  const std::vector<double> x = distances(0.01, cutoff, 3);
  std::string out = header(keyword, 0.01, cutoff, 3);
  for (std::size_t i = 0; i < x.size(); ++i) {
    out += std::to_string(i + 1) + " " + format_number17(x[i]) + " 0 0\n";
  }
  return out;
}

}  // namespace tarnel
