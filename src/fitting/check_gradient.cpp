/*
 * Compares analytic derivatives with numerical ones and logs a verdict, by two routes that share
 * one row type and one printer. The descent route runs the descent's own gradient pass twice, once
 * for each kind of derivative. The objective route evaluates the objective on either side of each
 * parameter and sets the central difference against the Jacobian's gradient. Both work in place on
 * the problem's Globe, whose gd, gr and ga are overwritten by each pass, so results needed later
 * are copied out first.
 */
#include "fitting/check_gradient.h"

#include <algorithm>
#include <cmath>

#include "fitting/descent.h"
#include "fitting/least_squares.h"
#include "fitting/residuals.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

std::vector<GradientComparison> check_gradient(const Form& form, double h,
                                               Globe& g) {
  gradient(form, Derivatives::analytic, 0.0, g);
  // Copied before the second pass, which writes its numerical sums into the same gd, gr and ga;
  // those are what g holds on return.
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
      // Two zero components give 0. A NaN on either side makes diff NaN, so relative is NaN too
      // and the test below fails.
      const double relative = size > 0 ? diff / size : (diff == 0 ? 0.0 : NAN);
      // With scale 100 the floor is 1e-6, so a component of size 1e-9 may differ by 1e-12. A
      // difference of 5e-13 there agrees although its relative column shows 5e-4.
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
    // Entries count from 1 and labels from 0, so labels must hold at least as many names as the
    // largest j.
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
    // The 1e-6 in both messages is literal text and has to be kept in step with
    // kGradientTolerance.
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

bool check_descent_gradient(const Problem& problem, const FitSettings& fit,
                            Log& log) {
  const double h = fit.h != 0 ? fit.h : 1e-4;
  log.line(LogLine().text(
      problem.g.ifcombrul
          ? "descent gradient check: the descent's derivative sums, analytic "
            "against numerical; each type sums only its like-pair terms, so "
            "this is not the gradient of the objective"
          : "descent gradient check: the descent's derivative sums, analytic "
            "against numerical"));
  return print_gradient_check(check_gradient(problem.form, h, problem.g),
                              problem.labels, h, log);
}

bool check_objective_gradient(const Problem& problem, const FitSettings&,
                              Log& log) {
  const Form& form = problem.form;
  Globe& g = problem.g;
  // Relative to each parameter: the control file's step serves the
  // descent's numerical derivatives and may be far too coarse here.
  const double h = 1e-5;
  objective_gradient(form, g);
  std::vector<GradientComparison> rows;
  for (int j = 1; j <= g.nopt; ++j) {
    const double analytic[] = {g.gd(j), g.gr(j), g.ga(j)};
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !form.has_shape) continue;
      // Each trial evaluation overwrites these arrays; putting the copies back leaves g with the
      // gradient at the unshifted parameters.
      Array1<double> gd = g.gd, gr = g.gr, ga = g.ga;
      double& x = entry_parameter(g, j, p);
      const double x0 = x;
      // Sets the parameter in g itself. With combination rules the unlike pairs are rebuilt before
      // evaluating, or the difference would miss what the parameter does through them.
      auto objective_at = [&](double v) {
        x = v;
        if (g.ifcombrul) refresh_unlike_pairs(g);
        return objective_gradient(form, g);
      };
      // A parameter of 200 is moved by 0.002; one at zero has no size to scale by and moves by
      // 1e-5.
      const double step = x0 != 0 ? h * std::abs(x0) : h;
      const double up = objective_at(x0 + step), down = objective_at(x0 - step);
      // Called for its side effects: it restores the exact x0, not a sum with rounding in it, and
      // the unlike pairs that follow from it, before the next parameter is tried.
      objective_at(x0);
      g.gd = gd;
      g.gr = gr;
      g.ga = ga;
      const double numerical = (up - down) / (2.0 * step);
      const double scale = std::max(std::abs(analytic[p]), std::abs(numerical));
      const double relative =
          scale > 0 ? std::abs(analytic[p] - numerical) / scale : 0.0;
      // The absolute allowance serves components near zero: 0 against 3e-11 has relative
      // difference 1 and still agrees.
      rows.push_back({j, "dra"[p], analytic[p], numerical, relative,
                      relative <= kGradientTolerance ||
                          std::abs(analytic[p] - numerical) <= 1e-10});
    }
  }
  log.line(LogLine().text(
      "least-squares gradient check: the gradient of the objective from the "
      "residuals' Jacobian against central differences of the objective, "
      "step h times the parameter"));
  return print_gradient_check(rows, problem.labels, h, log);
}

}  // namespace tarnel
