#include "fitting/least_squares.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "core/error.h"
#include "core/threads.h"
#include "fitting/error_figures.h"
#include "fitting/least_squares_parts.h"
#include "fitting/uncertainty.h"
#include "potentials/model.h"

namespace tarnel {

using namespace lsq;

namespace {

constexpr const char* kParamNames[] = {"d", "r", "a"};
// Relative size of the perturbations of the extra starts.
constexpr double kSpread = 0.3;

// The linear objective from weighted residuals, summed in point order.
double objective_of(const std::vector<double>& res, const Globe& g) {
  double sum = 0.0;
  for (double v : res) sum = sum + v * v;
  return sum / (2.0 * points(g));
}

// (1/n) sum J^T r into gd, gr, ga from full rows, summed in point order.
void gradient_from_rows(const std::vector<double>& res,
                        const std::vector<double>& rows, Globe& g) {
  const int nopt = std::max(g.nopt, 0);
  const std::size_t width = 3 * static_cast<std::size_t>(nopt);
  std::vector<double> sum(width, 0.0);
  for (std::size_t k = 0; k < res.size(); ++k) {
    for (std::size_t c = 0; c < width; ++c) {
      sum[c] = rows[k * width + c] * res[k] + sum[c];
    }
  }
  for (int j = 1; j <= nopt; ++j) {
    const std::size_t c = 3 * static_cast<std::size_t>(j - 1);
    g.gd(j) = sum[c] / points(g);
    g.gr(j) = sum[c + 1] / points(g);
    g.ga(j) = sum[c + 2] / points(g);
  }
}

// A uniform number in [0, 1) from the top 53 bits, the same everywhere.
double unit(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1p-53;
}

std::string name_of(const std::vector<std::string>& labels, const Free& f) {
  return labels[static_cast<std::size_t>(f.j - 1)] + " " + kParamNames[f.p];
}

// The starts of the solver: the table's parameters inside their ranges,
// with a warning for each one moved there. A start that is not a number
// cannot be moved anywhere meaningful: the fit stops on it.
std::vector<double> first_start(const Problem& problem,
                                const std::vector<Free>& free,
                                FitResult& result) {
  std::vector<double> x0;
  for (const Free& f : free) {
    const double v = entry_parameter(problem.g, f.j, f.p);
    if (!std::isfinite(v)) {
      throw Error(
          "cannot start the least-squares fit: " + name_of(problem.labels, f) +
          (std::isnan(v) ? " is not a number"
                         : " = " + shown(v) + " is not finite"));
    }
    const double inside = std::clamp(v, f.bound.low, f.bound.high);
    if (inside != v) {
      result.warnings.push_back(
          "the start " + name_of(problem.labels, f) + " = " + shown(v) +
          " lies outside [" + shown(f.bound.low) + ", " + shown(f.bound.high) +
          "]; it starts at " + shown(inside));
    }
    x0.push_back(inside);
  }
  return x0;
}

}  // namespace

int least_squares_iteration_limit(const FitSettings& settings) {
  return max_iterations(settings);
}

double objective_gradient(const Form& form, Globe& g) {
  const std::size_t n = static_cast<std::size_t>(g.nmole);
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  std::vector<double> res(n), rows(n * width);
  residuals_and_rows(form, g, res, rows);
  gradient_from_rows(res, rows, g);
  return objective_of(res, g);
}

double model_rmse(const Form& form, const Globe& g) {
  std::vector<double> f(static_cast<std::size_t>(std::max(g.nmole, 0)));
  // Runs of points, their exponentials batched: the bits of model_energy.
  for_each_run(g.nmole, [&](int first, int last) {
    form.add_point_energies(g, first, last, false, f.data() + (first - 1),
                            nullptr);
  });
  return error_figures(f.size(), [&](std::size_t i) {
           return f[i] - g.e(static_cast<int>(i) + 1);
         }).rmse;
}

FitResult least_squares(const Problem& problem, const FitSettings& settings,
                        Log& log) {
  // The solver's own log lines would reach standard error; what matters of
  // them is in the account.
  FLAGS_minloglevel = google::GLOG_FATAL;
  Globe& g = problem.g;
  FitResult result;
  result.how = Derivatives::analytic;
  LeastSquaresDetails& ls = result.details.emplace<LeastSquaresDetails>();
  ls.rmse_before = model_rmse(problem.form, g);
  const std::vector<Free> free = free_parameters(problem);
  const std::vector<double> x0 = first_start(problem, free, result);
  for (const Free& f : free) ls.names.push_back(name_of(problem.labels, f));
  // The priors, centred on the table's start unless given.
  std::vector<PriorRow> priors;
  if (settings.ls.prior) {
    for (std::size_t i = 0; i < free.size(); ++i) {
      const Free& f = free[i];
      const std::size_t e = static_cast<std::size_t>(f.j - 1);
      const Prior asked =
          e < settings.ls.priors.size() ? settings.ls.priors[e][f.p] : Prior{};
      priors.push_back(prior_row(f.p, f.bound.low, x0[i], asked));
      ls.prior_centres.push_back(priors.back().centre);
      ls.prior_widths.push_back(priors.back().width);
    }
  }
  ls.prior = settings.ls.prior;
  ls.tolerance = kOptimality;
  ls.max_iterations = max_iterations(settings);
  Counters counters;
  std::vector<bool> best_held(free.size(), false);
  std::optional<NormalEquations> best_sums;
  double best_measure = 0;
  std::mt19937_64 rng(settings.ls.seed);
  std::vector<double> best_x = x0;
  std::vector<double> best_costs, best_norms;
  int best = -1;
  bool stopped = false;
  if (free.empty()) {
    result.reason = "no parameter is free";
  } else {
    for (int s = 0; s < std::max(settings.ls.starts, 1) && !stopped; ++s) {
      std::vector<double> x = x0;
      if (s > 0) {
        for (std::size_t i = 0; i < x.size(); ++i) {
          const double u = unit(rng);
          x[i] = std::clamp(x0[i] * (1.0 + kSpread * (2.0 * u - 1.0)),
                            free[i].bound.low, free[i].bound.high);
        }
      }
      Solved one =
          solve_one(problem, settings, free, priors, std::move(x), counters);
      stopped = one.stopped;
      const bool wins =
          one.report.finite &&
          (best < 0 ||
           one.report.objective_after <
               ls.starts[static_cast<std::size_t>(best)].objective_after);
      if (wins) {
        best = s;
        best_x = one.x;
        best_costs = one.costs;
        best_norms = one.norms;
        best_held = one.held;
        best_measure = one.measure;
        best_sums = std::move(one.sums);
      }
      ls.starts.push_back(std::move(one.report));
    }
  }
  set_parameters(g, free, best_x.data());
  if (best >= 0) {
    const StartReport& b = ls.starts[static_cast<std::size_t>(best)];
    result.updates = b.iterations;
    result.reason = b.reason;
    result.end = b.end_kind;
  } else if (!free.empty()) {
    // Every start failed; the first one's reason says why.
    result.reason = ls.starts.size() == 1
                        ? ls.starts.front().reason
                        : "no start reached a finite objective (the first: " +
                              ls.starts.front().reason + ")";
  }
  if (stopped) {
    result.end = FitEnd::interrupted;
    result.reason = "interrupted";
  }
  ls.best_start = std::max(best, 0);
  ls.costs = best_costs;
  for (std::size_t i = 0; i < best_costs.size(); ++i) {
    result.passes.push_back(
        {static_cast<int>(i), best_norms[i], best_costs[i]});
  }
  ls.evaluations = counters.residuals;
  ls.jacobian_evaluations = counters.jacobians;
  // One pass at the best parameters gives the gradient and the
  // uncertainty.
  const NormalEquations ne =
      best_sums
          ? *std::move(best_sums)
          : normal_equations(problem.form, g, columns_of(free), nullptr, true);
  for (int j = 1; j <= g.nopt; ++j) {
    const std::size_t c = 3 * static_cast<std::size_t>(j - 1);
    g.gd(j) = ne.full[c] / points(g);
    g.gr(j) = ne.full[c + 1] / points(g);
    g.ga(j) = ne.full[c + 2] / points(g);
  }
  double norm2 = 0.0;
  for (int j = 1; j <= g.nopt; ++j) {
    norm2 = norm2 + g.gd(j) * g.gd(j);
    norm2 = norm2 + g.gr(j) * g.gr(j);
    norm2 = norm2 + g.ga(j) * g.ga(j);
  }
  result.norm = std::sqrt(norm2);
  for (std::size_t i = 0; i < free.size(); ++i) {
    const Free& f = free[i];
    const double v = entry_parameter(g, f.j, f.p);
    ls.values.push_back(v);
    if (at(v, f.bound.low) || at(v, f.bound.high)) {
      ls.at_bound.push_back(name_of(problem.labels, f));
      if (best_held[i]) ls.beyond_bound.push_back(ls.at_bound.back());
    }
  }
  ls.projected_gradient = best_measure;
  ls.data_objective = ne.squares / (2.0 * points(g));
  ls.prior_objective = prior_objective(priors, best_x.data());
  // The errors of the data alone, with the parameters on active bounds
  // held fixed; none for a fit that did not converge.
  const Uncertainty u =
      uncertainty(ne.jtj, ne.squares, static_cast<std::size_t>(g.nmole),
                  ls.names, best_held);
  ls.sigma2 = u.sigma2;
  ls.correlations = u.correlations;
  ls.condition = u.condition;
  ls.undetermined = u.undetermined;
  ls.standard_errors = u.standard_errors;
  ls.covariance = settings.ls.loss == Loss::linear
                      ? "linear"
                      : "linear: the linear loss's errors at the robust "
                        "fit's parameters, not a robust covariance";
  if (result.end != FitEnd::converged) {
    ls.standard_errors.assign(free.size(),
                              std::numeric_limits<double>::quiet_NaN());
    ls.covariance = "none: the fit did not converge";
  }
  ls.rmse_after = model_rmse(problem.form, g);
  log.empty();
  log.line(LogLine().text("The least-squares fit ended: " + result.reason));
  log.empty();
  return result;
}

}  // namespace tarnel
