#include "fitting/least_squares.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "core/threads.h"
#include "fitting/residuals.h"
#include "fitting/uncertainty.h"
#include "potentials/model.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kParamNames[] = {"d", "r", "a"};
constexpr const char* kIterationLimit = "iteration limit reached";
// Relative size of the perturbations of the extra starts.
constexpr double kSpread = 0.3;

struct Free {
  int j, p;
  Bound bound;
};

std::vector<Free> free_parameters(const Form& form,
                                  const LeastSquaresSettings& ls,
                                  const Globe& g) {
  std::vector<Free> out;
  const std::array<Bound, 3> defaults = default_bounds(form);
  for (int j = 1; j <= g.nopt; ++j) {
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !has_shape(form)) continue;
      const Bound b = ls.bounds.size() >= static_cast<std::size_t>(j)
                          ? ls.bounds[static_cast<std::size_t>(j - 1)][p]
                          : defaults[p];
      if (!b.fixed) out.push_back({j, p, b});
    }
  }
  return out;
}

void set_parameters(Globe& g, const std::vector<Free>& free, const double* x) {
  for (std::size_t i = 0; i < free.size(); ++i) {
    entry_parameter(g, free[i].j, free[i].p) = x[i];
  }
  if (g.ifcombrul) refresh_unlike_pairs(g);
}

double points(const Globe& g) {
  return static_cast<double>(static_cast<float>(g.nmole));
}

// The linear objective from weighted residuals, summed in point order.
double objective_of(const std::vector<double>& res, const Globe& g) {
  double sum = 0.0;
  for (double v : res) sum = sum + v * v;
  return sum / (2.0 * points(g));
}

struct Counters {
  int residuals = 0, jacobians = 0;
};

// Every point's residual and row at the parameters last asked for, made by
// one evaluation on the point-ordered threads; the per-point blocks of the
// solver read their slots from here. The solver runs on one thread, so the
// blocks are asked one after the other.
class PointCache {
 public:
  PointCache(const Form& form, Globe& g, const std::vector<Free>& free,
             Counters& counters)
      : form_(form),
        g_(g),
        free_(free),
        counters_(counters),
        residuals_(static_cast<std::size_t>(g.nmole)) {}

  // Evaluates at x unless that was done last (with the rows when asked).
  void at(const double* x, bool rows) {
    const std::size_t m = free_.size();
    if (valid_ && std::equal(x, x + m, x_.begin()) && (have_rows_ || !rows)) {
      return;
    }
    x_.assign(x, x + m);
    set_parameters(g_, free_, x);
    ++counters_.residuals;
    const std::size_t n = residuals_.size();
    if (!rows) {
      residuals_and_rows(form_, g_, residuals_, {});
    } else {
      ++counters_.jacobians;
      const std::size_t width = 3 * static_cast<std::size_t>(g_.nopt);
      full_.resize(n * width);
      rows_.resize(n * m);
      residuals_and_rows(form_, g_, residuals_, full_);
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < m; ++i) {
          rows_[k * m + i] =
              full_[k * width + 3 * static_cast<std::size_t>(free_[i].j - 1) +
                    static_cast<std::size_t>(free_[i].p)];
        }
      }
    }
    valid_ = true;
    have_rows_ = rows;
  }
  double residual(std::size_t k) const { return residuals_[k]; }
  const double* row(std::size_t k) const {
    return rows_.data() + k * free_.size();
  }

 private:
  const Form& form_;
  Globe& g_;
  const std::vector<Free>& free_;
  Counters& counters_;
  std::vector<double> x_, residuals_, full_, rows_;
  bool valid_ = false, have_rows_ = false;
};

// The residual of one data point: its own block, so that a robust loss
// acts on each residual, not on the sum of their squares.
class PointResidual : public ceres::CostFunction {
 public:
  PointResidual(PointCache& cache, std::size_t k, int parameters)
      : cache_(cache), k_(k) {
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(parameters);
  }

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const bool rows = jacobians != nullptr && jacobians[0] != nullptr;
    cache_.at(parameters[0], rows);
    residuals[0] = cache_.residual(k_);
    if (!std::isfinite(residuals[0])) return false;
    if (rows) {
      const int m = parameter_block_sizes()[0];
      const double* row = cache_.row(k_);
      for (int i = 0; i < m; ++i) {
        if (!std::isfinite(row[i])) return false;
        jacobians[0][i] = row[i];
      }
    }
    return true;
  }

 private:
  PointCache& cache_;
  std::size_t k_;
};

ceres::LossFunction* loss_function(Loss loss, double scale) {
  switch (loss) {
    case Loss::huber:
      return new ceres::HuberLoss(scale);
    case Loss::soft_l1:
      return new ceres::SoftLOneLoss(scale);
    case Loss::cauchy:
      return new ceres::CauchyLoss(scale);
    case Loss::linear:
      break;
  }
  return nullptr;
}

// The solver's message up to its first full stop, starting in lower case:
// "function tolerance reached".
std::string reason_of(const ceres::Solver::Summary& summary) {
  std::string m = summary.message.substr(0, summary.message.find('.'));
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(m[0]));
  if (summary.termination_type == ceres::NO_CONVERGENCE) {
    return kIterationLimit;
  }
  return m.empty() ? "ended" : m;
}

// The largest component of the cost gradient J^T r at the current
// parameters, summed in point order.
double gradient_max_norm(const Form& form, const Globe& g,
                         const std::vector<Free>& free,
                         const std::vector<double>& res) {
  if (!std::all_of(res.begin(), res.end(),
                   [](double v) { return std::isfinite(v); })) {
    return 0.0;
  }
  const std::size_t n = res.size();
  const std::size_t width = 3 * static_cast<std::size_t>(g.nopt);
  std::vector<double> r(n), rows(n * width);
  residuals_and_rows(form, g, r, rows);
  double most = 0.0;
  for (const Free& f : free) {
    double sum = 0.0;
    const std::size_t c =
        3 * static_cast<std::size_t>(f.j - 1) + static_cast<std::size_t>(f.p);
    for (std::size_t k = 0; k < n; ++k) sum = rows[k * width + c] * r[k] + sum;
    most = std::max(most, std::abs(sum));
  }
  return std::isfinite(most) ? most : 0.0;
}

struct Solved {
  std::vector<double> x;
  StartReport report;
  std::vector<double> costs, norms;
};

Solved solve_one(const Form& form, const LeastSquaresSettings& ls, Globe& g,
                 const std::vector<Free>& free, std::vector<double> x,
                 Counters& counters) {
  Solved out;
  out.report.start = x;
  std::vector<double> res(static_cast<std::size_t>(g.nmole));
  set_parameters(g, free, x.data());
  residuals_and_rows(form, g, res, {});
  out.report.objective_before = objective_of(res, g);
  const double start_gradient = gradient_max_norm(form, g, free, res);
  if (!std::isfinite(out.report.objective_before)) {
    // Outside the model's domain: reported, never solved from.
    out.report.objective_after = out.report.objective_before;
    out.report.finite = false;
    out.report.reason = "the start's objective is not finite";
    out.report.end = x;
    out.x = std::move(x);
    return out;
  }
  PointCache cache(form, g, free, counters);
  ceres::Problem problem;
  // One loss for all blocks; the problem deletes it once.
  ceres::LossFunction* loss = loss_function(ls.loss, ls.loss_scale);
  for (std::size_t k = 0; k < static_cast<std::size_t>(g.nmole); ++k) {
    problem.AddResidualBlock(
        new PointResidual(cache, k, static_cast<int>(free.size())), loss,
        x.data());
  }
  for (std::size_t i = 0; i < free.size(); ++i) {
    const int at = static_cast<int>(i);
    if (std::isfinite(free[i].bound.low)) {
      problem.SetParameterLowerBound(x.data(), at, free[i].bound.low);
    }
    if (std::isfinite(free[i].bound.high)) {
      problem.SetParameterUpperBound(x.data(), at, free[i].bound.high);
    }
  }
  ceres::Solver::Options o;
  o.minimizer_type = ceres::TRUST_REGION;
  o.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  o.linear_solver_type = ceres::DENSE_QR;
  o.num_threads = 1;
  o.max_num_iterations = std::max(ls.maxstep, 0);
  o.function_tolerance = 1e-12;
  // Relative to the start's gradient, as the other two are relative.
  o.gradient_tolerance = 1e-12 * start_gradient;
  // The solver's default first radius makes the first step almost a
  // Gauss-Newton one; from starts far from the optimum that step runs into
  // bounds (a type's r at its lower bound, its interactions switched off)
  // and the fit stays in that flat region. A radius of 1 in the solver's
  // scaled parameters starts with damped steps.
  o.initial_trust_region_radius = 1.0;
  o.parameter_tolerance = 1e-12;
  o.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(o, &problem, &summary);
  set_parameters(g, free, x.data());
  residuals_and_rows(form, g, res, {});
  out.report.objective_after = objective_of(res, g);
  out.report.finite = std::isfinite(out.report.objective_before) &&
                      std::isfinite(out.report.objective_after) &&
                      summary.termination_type != ceres::FAILURE;
  out.report.iterations =
      std::max(static_cast<int>(summary.iterations.size()) - 1, 0);
  out.report.reason = reason_of(summary);
  out.report.end = x;
  for (const ceres::IterationSummary& it : summary.iterations) {
    out.costs.push_back(it.cost / points(g));
    out.norms.push_back(it.gradient_norm / points(g));
  }
  out.x = std::move(x);
  return out;
}

// A uniform number in [0, 1) from the top 53 bits, the same everywhere.
double unit(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1p-53;
}

std::string name_of(const std::vector<std::string>& labels, const Free& f) {
  return labels[static_cast<std::size_t>(f.j - 1)] + " " + kParamNames[f.p];
}

// The uncertainty at the best parameters, from their columns of the
// Jacobian.
void add_uncertainty(const Form& form, const Globe& g,
                     const std::vector<Free>& free, FitResult& result) {
  const std::size_t n = static_cast<std::size_t>(g.nmole), m = free.size();
  const std::size_t width = 3 * static_cast<std::size_t>(g.nopt);
  std::vector<double> res(n), full(n * width), rows(n * m);
  residuals_and_rows(form, g, res, full);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = 0; i < m; ++i) {
      rows[k * m + i] =
          full[k * width + 3 * static_cast<std::size_t>(free[i].j - 1) +
               static_cast<std::size_t>(free[i].p)];
    }
  }
  Uncertainty u = uncertainty(rows, res, result.names);
  result.sigma2 = u.sigma2;
  result.standard_errors = std::move(u.standard_errors);
  result.correlations = std::move(u.correlations);
  result.condition = u.condition;
  result.undetermined = std::move(u.undetermined);
}

std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

bool at(double x, double bound) {
  return std::isfinite(bound) &&
         std::abs(x - bound) <= 1e-9 * std::max(1.0, std::abs(bound));
}

}  // namespace

std::array<Bound, 3> default_bounds(const Form& form) {
  const double a_low = form.name == "exp6" ? 6.5 : 1.0;
  return {Bound{1e-6, kInf, false}, Bound{0.5, 10.0, false},
          Bound{a_low, 100.0, !has_shape(form)}};
}

bool has_shape(const Form& form) { return form.name != "lj"; }

double objective_gradient(const Form& form, Globe& g) {
  const int nopt = std::max(g.nopt, 0);
  const std::size_t n = static_cast<std::size_t>(g.nmole);
  const std::size_t width = 3 * static_cast<std::size_t>(nopt);
  std::vector<double> res(n), rows(n * width);
  residuals_and_rows(form, g, res, rows);
  std::vector<double> sum(width, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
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
  return objective_of(res, g);
}

double model_rmse(const Form& form, const Globe& g) {
  std::vector<double> f(static_cast<std::size_t>(std::max(g.nmole, 0)));
  for_each_point(g.nmole, [&](int k) {
    f[static_cast<std::size_t>(k - 1)] = model_energy(form, k, g) - g.e(k);
  });
  double sum = 0.0;
  for (double v : f) sum = sum + v * v;
  return std::sqrt(sum / points(g));
}

FitResult least_squares(const Form& form, const LeastSquaresSettings& ls,
                        Globe& g, const std::vector<std::string>& labels,
                        Log& log) {
  FitResult result;
  result.method = "least-squares";
  result.rmse_before = model_rmse(form, g);
  const std::vector<Free> free = free_parameters(form, ls, g);
  std::vector<double> x0;
  for (const Free& f : free) {
    const double v = entry_parameter(g, f.j, f.p);
    const double inside = std::clamp(v, f.bound.low, f.bound.high);
    if (!(inside == v)) {
      result.warnings.push_back(
          "the start " + name_of(labels, f) + " = " + shown(v) +
          " lies outside [" + shown(f.bound.low) + ", " + shown(f.bound.high) +
          "]; it starts at " + shown(inside));
    }
    x0.push_back(inside);
  }
  for (const Free& f : free) result.names.push_back(name_of(labels, f));
  Counters counters;
  std::mt19937_64 rng(ls.seed);
  std::vector<double> best_x = x0;
  std::vector<double> best_costs, best_norms;
  int best = -1;
  if (free.empty()) {
    result.reason = "no parameter is free";
  } else {
    for (int s = 0; s < std::max(ls.starts, 1); ++s) {
      std::vector<double> x = x0;
      if (s > 0) {
        for (std::size_t i = 0; i < x.size(); ++i) {
          const double u = unit(rng);
          x[i] = std::clamp(x0[i] * (1.0 + kSpread * (2.0 * u - 1.0)),
                            free[i].bound.low, free[i].bound.high);
        }
      }
      Solved one = solve_one(form, ls, g, free, std::move(x), counters);
      const bool wins =
          one.report.finite &&
          (best < 0 ||
           one.report.objective_after <
               result.starts[static_cast<std::size_t>(best)].objective_after);
      if (wins) {
        best = s;
        best_x = one.x;
        best_costs = one.costs;
        best_norms = one.norms;
      }
      result.starts.push_back(std::move(one.report));
    }
  }
  set_parameters(g, free, best_x.data());
  if (best >= 0) {
    const StartReport& b = result.starts[static_cast<std::size_t>(best)];
    result.updates = b.iterations;
    result.reason = b.reason;
    result.end =
        b.reason == kIterationLimit ? FitEnd::step_limit : FitEnd::converged;
  } else if (!free.empty()) {
    result.reason = "no start reached a finite objective";
  }
  result.best_start = std::max(best, 0);
  result.costs = best_costs;
  for (std::size_t i = 0; i < best_costs.size(); ++i) {
    result.passes.push_back(
        {static_cast<int>(i), best_norms[i], best_costs[i]});
  }
  result.evaluations = counters.residuals;
  result.jacobian_evaluations = counters.jacobians;
  objective_gradient(form, g);
  double norm2 = 0.0;
  for (int j = 1; j <= g.nopt; ++j) {
    norm2 = norm2 + g.gd(j) * g.gd(j);
    norm2 = norm2 + g.gr(j) * g.gr(j);
    norm2 = norm2 + g.ga(j) * g.ga(j);
  }
  result.norm = std::sqrt(norm2);
  for (const Free& f : free) {
    const double v = entry_parameter(g, f.j, f.p);
    result.values.push_back(v);
    if (at(v, f.bound.low) || at(v, f.bound.high)) {
      result.at_bound.push_back(name_of(labels, f));
    }
  }
  add_uncertainty(form, g, free, result);
  result.rmse_after = model_rmse(form, g);
  log.empty();
  log.line(LogLine().text("The least-squares fit ended: " + result.reason));
  log.empty();
  return result;
}

}  // namespace tarnel
