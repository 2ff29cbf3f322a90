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

// LAMMPS' spline table: a cubic spline of the energy in q = x^2 through
// the points, its end slopes dE/dq = -f/(2x) from the forces (the clamped
// spline of Numerical Recipes, as LAMMPS computes it).
std::vector<double> spline_moments(const std::vector<double>& q,
                                   const std::vector<double>& e, double yp1,
                                   double ypn) {
  const std::size_t n = q.size();
  std::vector<double> y2(n), u(n);
  y2[0] = -0.5;
  u[0] = (3.0 / (q[1] - q[0])) * ((e[1] - e[0]) / (q[1] - q[0]) - yp1);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (q[i] - q[i - 1]) / (q[i + 1] - q[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (e[i + 1] - e[i]) / (q[i + 1] - q[i]) -
           (e[i] - e[i - 1]) / (q[i] - q[i - 1]);
    u[i] = (6.0 * u[i] / (q[i + 1] - q[i - 1]) - sig * u[i - 1]) / p;
  }
  const double qn = 0.5;
  const double un = (3.0 / (q[n - 1] - q[n - 2])) *
                    (ypn - (e[n - 1] - e[n - 2]) / (q[n - 1] - q[n - 2]));
  y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
  return y2;
}

// The largest error of the spline between the points, at seven places in
// each interval: absolute and relative.
std::pair<double, double> interpolation_error(const Form& form, double d,
                                              double r, double a,
                                              const std::vector<double>& x,
                                              const std::vector<double>& e) {
  const std::size_t n = x.size();
  const double inner = x.front(), cutoff = x.back();
  const double delta =
      (cutoff * cutoff - inner * inner) / static_cast<double>(n - 1);
  std::vector<double> q(n);
  for (std::size_t i = 0; i < n; ++i)
    q[i] = inner * inner + static_cast<double>(i) * delta;
  const double ep0 = form.lammps.slope(d, r, a, inner) / (2.0 * inner);
  const double epn = form.lammps.slope(d, r, a, cutoff) / (2.0 * cutoff);
  const std::vector<double> e2 = spline_moments(q, e, ep0, epn);
  const double deltasq6 = delta * delta / 6.0;
  double most = 0, most_relative = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (double b : {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}) {
      const double rsq = q[i] + b * delta;
      const double aa = 1.0 - b;
      const double table =
          aa * e[i] + b * e[i + 1] +
          ((aa * aa * aa - aa) * e2[i] + (b * b * b - b) * e2[i + 1]) *
              deltasq6;
      const double exact = form.energy(d, r, a, std::sqrt(rsq));
      const double err = std::fabs(table - exact);
      most = std::max(most, err);
      most_relative = std::max(most_relative,
                               err / std::max(std::fabs(exact), std::fabs(d)));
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
    e[i] =
        std::strtod(table_number(form.energy(d, r, a, x[i])).c_str(), nullptr);
  }
  return e;
}

}  // namespace

int table_points(const Form& form, double d, double r, double a, double inner,
                 double cutoff) {
  inner = std::min(inner, 0.5 * cutoff);
  // The relative error with n points; NaN when a value is not finite.
  auto error_with = [&](int n) -> double {
    const std::vector<double> x = distances(inner, cutoff, n);
    const std::vector<double> e = energies(form, d, r, a, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!std::isfinite(e[i]) ||
          !std::isfinite(form.lammps.slope(d, r, a, x[i]))) {
        return NAN;
      }
    }
    return interpolation_error(form, d, r, a, x, e).second;
  };
  // The error falls about as the fourth power of the spacing: each guess
  // from the last, then the fewest between the last that failed and the
  // first that held, to a percent.
  int fail = 0, n = 50;
  for (int tries = 0;; ++tries) {
    const double err = error_with(n);
    if (!std::isfinite(err) || tries == 40) return 0;
    if (err <= kTableRelativeError) break;
    fail = n;
    const double grow = std::pow(err / kTableRelativeError, 0.25) * 1.05;
    const double next = std::ceil(n * std::max(grow, 1.1));
    if (next > kMostTablePoints) return 0;
    n = static_cast<int>(next);
  }
  while (n - fail > std::max(1, n / 100)) {
    const int mid = fail + (n - fail) / 2;
    if (error_with(mid) <= kTableRelativeError) {
      n = mid;
    } else {
      fail = mid;
    }
  }
  return std::max(n, 2);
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
