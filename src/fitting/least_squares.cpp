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
// Starts whose final objectives differ by less than this, relative, reach
// the same minimum.
constexpr double kSameObjective = 1e-6;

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

// The meat of the sandwich: sum over clusters c of s_c s_c^T, s_c the sum
// of sqrt(w) r J over the free columns of cluster c's points, made in
// point order; `clusters` receives the number of clusters.
std::vector<double> cluster_meat(const Problem& problem,
                                 const std::vector<Free>& free,
                                 int& clusters) {
  const Globe& g = problem.g;
  const int n = g.nmole;
  const bool own = problem.groups.size() != static_cast<std::size_t>(n);
  int top = -1;
  if (!own) {
    for (int c : problem.groups) top = std::max(top, c);
  }
  clusters = own ? n : top + 1;
  const std::size_t m = free.size();
  const std::vector<int> columns = columns_of(free);
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  std::vector<double> scores(static_cast<std::size_t>(clusters) * m, 0.0);
  const ResidualRows rows(problem.form, g);
  constexpr int kChunk = 1024;
  std::vector<double> res(kChunk), row(kChunk * width);
  for (int first = 1; first <= n; first += kChunk) {
    const int last = std::min(n, first + kChunk - 1);
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    rows.run(first, last, std::span<double>(res.data(), count),
             std::span<double>(row.data(), count * width));
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t point = static_cast<std::size_t>(first - 1) + k;
      const std::size_t c =
          own ? point : static_cast<std::size_t>(problem.groups[point]);
      for (std::size_t i = 0; i < m; ++i) {
        scores[c * m + i] =
            scores[c * m + i] +
            res[k] * row[k * width + static_cast<std::size_t>(columns[i])];
      }
    }
  }
  std::vector<double> meat(m * m, 0.0);
  for (int c = 0; c < clusters; ++c) {
    const double* s = scores.data() + static_cast<std::size_t>(c) * m;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t l = 0; l < m; ++l) {
        meat[i * m + l] = meat[i * m + l] + s[i] * s[l];
      }
    }
  }
  return meat;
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
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return true;
  }();
  (void)quiet;
  Globe& g = problem.g;
  FitResult result;
  result.how = Derivatives::analytic;
  LeastSquaresDetails& ls = result.details.emplace<LeastSquaresDetails>();
  ls.rmse_before = model_rmse(problem.form, g);
  const std::vector<Free> free = free_parameters(problem);
  const std::vector<double> x0 = first_start(problem, free, result);
  for (const Free& f : free) ls.names.push_back(name_of(problem.labels, f));
  // The priors, centred on the table's start unless given; a parameter
  // with a prior stays within the guard's range of its centre.
  Priors priors;
  std::vector<Free> bounded = free;
  std::vector<double> x1 = x0;
  if (settings.ls.prior) {
    for (std::size_t i = 0; i < free.size(); ++i) {
      const Free& f = free[i];
      const std::size_t e = static_cast<std::size_t>(f.j - 1);
      const Prior asked =
          e < settings.ls.priors.size() ? settings.ls.priors[e][f.p] : Prior{};
      priors.rows.push_back(prior_row(f.p, f.bound.low, x0[i], asked));
      ls.prior_centres.push_back(priors.rows.back().centre);
      ls.prior_widths.push_back(priors.rows.back().width);
      const Bound guard = guard_range(priors.rows.back());
      Bound& b = bounded[i].bound;
      // A guard outside the range leaves the range as it is.
      if (std::max(b.low, guard.low) <= std::min(b.high, guard.high)) {
        b.low = std::max(b.low, guard.low);
        b.high = std::min(b.high, guard.high);
      }
      x1[i] = std::clamp(x0[i], b.low, b.high);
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
  std::vector<double> best_x = x1;
  std::vector<double> best_costs, best_norms;
  int best = -1;
  bool stopped = false;
  const int starts = settings.ls.starts > 0 ? settings.ls.starts
                                            : kLeastSquaresStarts;
  if (free.empty()) {
    result.reason = "no parameter is free";
  } else {
    std::optional<Solved> interrupted;
    if (!priors.rows.empty()) {
      // The prior's weight: the residual variance of a first fit with the
      // weakest prior, its floor (the guard keeps that fit in range), and
      // never below the floor.
      const double n = points(g);
      double mean_square = 0.0;
      for (int k = 1; k <= g.nmole; ++k) {
        mean_square = mean_square + g.w(k) * (g.e(k) * g.e(k));
      }
      mean_square = mean_square / n;
      ls.prior_floor = kPriorFloor * mean_square;
      priors.weight = ls.prior_floor;
      // From the centres, which a continued fit keeps: the same first fit
      // and weight whatever the table's start.
      std::vector<double> centres = x1;
      for (std::size_t i = 0; i < free.size(); ++i) {
        centres[i] = std::clamp(priors.rows[i].centre, bounded[i].bound.low,
                                bounded[i].bound.high);
      }
      Solved first = solve_one(problem, settings, bounded, priors,
                               std::move(centres), counters);
      stopped = first.stopped;
      if (stopped) interrupted = first;
      const double dof = n > static_cast<double>(free.size())
                             ? n - static_cast<double>(free.size())
                             : n;
      if (!first.sums) {
        set_parameters(g, free, first.x.data());
        first.sums =
            normal_equations(problem.form, g, columns_of(free), nullptr, false);
      }
      ls.prior_sigma2 = first.sums->squares / dof;
      if (first.report.finite && std::isfinite(ls.prior_sigma2)) {
        priors.weight = std::max(ls.prior_sigma2, ls.prior_floor);
      }
      ls.prior_weight = priors.weight;
    }
    const auto consider = [&](Solved one) {
      const int s = static_cast<int>(ls.starts.size());
      stopped = stopped || one.stopped;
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
    };
    // A stop during the first fit ends the fit with it.
    if (stopped) consider(std::move(*interrupted));
    for (int s = 0; s < starts && !stopped; ++s) {
      std::vector<double> x = x1;
      if (s > 0) {
        for (std::size_t i = 0; i < x.size(); ++i) {
          const double u = unit(rng);
          x[i] = std::clamp(x1[i] * (1.0 + kSpread * (2.0 * u - 1.0)),
                            bounded[i].bound.low, bounded[i].bound.high);
        }
      }
      consider(solve_one(problem, settings, bounded, priors, std::move(x),
                         counters));
    }
  }
  if (best >= 0) {
    const double top =
        ls.starts[static_cast<std::size_t>(best)].objective_after;
    for (const StartReport& r : ls.starts) {
      if (r.finite && r.objective_after <= top + kSameObjective * std::abs(top)) {
        ++ls.starts_at_best;
      }
    }
    if (ls.starts.size() > 1 && ls.starts_at_best == 1) {
      result.warnings.push_back(
          "only 1 of " + std::to_string(ls.starts.size()) +
          " starts reached the best objective; more starts (--starts) may "
          "find a lower one");
    }
  }
  set_parameters(g, free, best_x.data());
  if (best >= 0) {
    const StartReport& b = ls.starts[static_cast<std::size_t>(best)];
    result.updates = b.iterations;
    result.reason = b.reason;
    result.end = b.end_kind;
  } else if (!ls.starts.empty()) {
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
    } else if (at(v, bounded[i].bound.low) || at(v, bounded[i].bound.high)) {
      // Held by the prior's guard: the prior, not the data, sets it.
      ls.at_guard.push_back(name_of(problem.labels, f));
    }
  }
  ls.projected_gradient = best_measure;
  ls.data_objective = ne.squares / (2.0 * points(g));
  ls.prior_objective = priors.weight / points(g) *
                       prior_objective(priors.rows, best_x.data());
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
  // The bread: the data's J^T W J and the priors' curvature, in the units
  // of sum w r^2.
  std::vector<double> bread = ne.jtj;
  std::vector<double> curvature(free.size(), 0.0);
  if (!priors.rows.empty()) {
    curvature = prior_curvatures(priors.rows, best_x.data());
    for (std::size_t i = 0; i < free.size(); ++i) {
      curvature[i] = priors.weight * curvature[i];
      bread[i * free.size() + i] = bread[i * free.size() + i] + curvature[i];
    }
    ls.prior_shares = prior_shares(bread, curvature, best_held);
    for (std::size_t i = 0; i < free.size(); ++i) {
      const bool guarded =
          std::find(ls.at_guard.begin(), ls.at_guard.end(), ls.names[i]) !=
          ls.at_guard.end();
      if (guarded || ls.prior_shares[i] > 0.5) {
        ls.set_by_prior.push_back(ls.names[i]);
      }
    }
  }
  if (settings.ls.loss == Loss::linear && result.end == FitEnd::converged &&
      !free.empty()) {
    int clusters = 0;
    const std::vector<double> meat = cluster_meat(problem, free, clusters);
    const Uncertainty robust =
        sandwich(bread, meat, clusters, ls.names, best_held);
    ls.standard_errors = robust.standard_errors;
    ls.correlations = robust.correlations;
    const bool curves = problem.groups.size() ==
                        static_cast<std::size_t>(g.nmole);
    ls.covariance =
        std::string("sandwich, clustered by ") +
        (curves ? "curve" : "point") + " (" + std::to_string(clusters) +
        (curves ? " curves" : " points") +
        "): B^-1 M B^-1 G/(G-1), B = J^T W J plus the prior's curvature, "
        "M = sum over clusters of (J^T W r)(J^T W r)^T";
  }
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
