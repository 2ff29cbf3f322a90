#include "report/lammps_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>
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

namespace {

// The largest error of linear interpolation in x^2 between the points, at
// seven places in each interval: absolute and relative.
std::pair<double, double> interpolation_error(const Form& form, double d,
                                              double r, double a,
                                              const std::vector<double>& x,
                                              const std::vector<double>& e) {
  double most = 0, most_relative = 0;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const double q0 = x[i] * x[i];
    const double q1 = x[i + 1] * x[i + 1];
    for (double frac : {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}) {
      const double xs = std::sqrt(q0 + frac * (q1 - q0));
      const double exact = form.energy(d, r, a, xs);
      const double table = e[i] + frac * (e[i + 1] - e[i]);
      const double err = std::fabs(table - exact);
      most = std::max(most, err);
      most_relative =
          std::max(most_relative, err / std::max(std::fabs(exact), std::fabs(d)));
    }
  }
  return {most, most_relative};
}

// Energies and forces carry 12 significant digits in the file: their
// rounding (5e-13 relative) is far below the interpolation error, and the
// file is a third smaller than with 17.
std::string table_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

// The energies as the file holds them, so that the stated error is that
// of the table LAMMPS reads.
std::vector<double> energies(const Form& form, double d, double r, double a,
                             const std::vector<double>& x) {
  std::vector<double> e(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    e[i] = std::strtod(table_number(form.energy(d, r, a, x[i])).c_str(),
                       nullptr);
  }
  return e;
}

}  // namespace

int table_points(const Form& form, double d, double r, double a, double inner,
                 double cutoff) {
  inner = std::min(inner, 0.5 * cutoff);
  // The error falls as the square of the spacing: each guess from the last.
  int n = 100;
  for (int tries = 0; tries < 20; ++tries) {
    const std::vector<double> x = distances(inner, cutoff, n);
    const std::vector<double> e = energies(form, d, r, a, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!std::isfinite(e[i]) ||
          !std::isfinite(form.lammps.slope(d, r, a, x[i]))) {
        return 0;
      }
    }
    const double err = interpolation_error(form, d, r, a, x, e).second;
    if (!std::isfinite(err)) return 0;
    if (err <= kTableRelativeError) return n;
    const double grow = std::sqrt(err / kTableRelativeError) * 1.05;
    const double next = std::ceil(n * std::max(grow, 1.1));
    if (next > kMostTablePoints) return 0;
    n = static_cast<int>(next);
  }
  return 0;
}

TableSection table_section(const Form& form, const std::string& keyword,
                           double d, double r, double a, double inner,
                           double cutoff, int points) {
  TableSection t;
  t.keyword = keyword;
  t.inner = std::min(inner, 0.5 * cutoff);
  const std::vector<double> x = distances(t.inner, cutoff, points);
  const std::vector<double> e = energies(form, d, r, a, x);
  t.text = header(keyword, t.inner, cutoff, points);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = -form.lammps.slope(d, r, a, x[i]);
    // LAMMPS computes the distances of an RSQ section itself (and warns
    // only when the file's differ by 1e-6): 12 digits are plenty.
    t.text += std::to_string(i + 1) + " " + table_number(x[i]) + " " +
              table_number(e[i]) + " " + table_number(f) + "\n";
  }
  std::tie(t.max_error, t.max_relative) =
      interpolation_error(form, d, r, a, x, e);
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
