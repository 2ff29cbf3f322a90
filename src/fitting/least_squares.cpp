#include "fitting/least_squares.h"

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>

#include "core/error.h"
#include "core/threads.h"
#include "fitting/normal_equations.h"
#include "fitting/priors.h"
#include "fitting/residuals.h"
#include "fitting/uncertainty.h"
#include "potentials/model.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

namespace {

constexpr const char* kParamNames[] = {"d", "r", "a"};
// Relative size of the perturbations of the extra starts.
constexpr double kSpread = 0.3;

struct Free {
  int j, p;
  Bound bound;
};

std::vector<Free> free_parameters(const Problem& problem) {
  std::vector<Free> out;
  for (int j = 1; j <= problem.g.nopt; ++j) {
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !problem.form.has_shape) continue;
      const Bound& b = problem.bound(j, p);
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

// The free parameters' columns of a full row (3 nopt wide).
std::vector<int> columns_of(const std::vector<Free>& free) {
  std::vector<int> out;
  for (const Free& f : free) out.push_back(3 * (f.j - 1) + f.p);
  return out;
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

struct Counters {
  int residuals = 0, jacobians = 0;
};

std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// "Converged": the scaled projected gradient at most this, or (a fit of
// data the model meets exactly, whose objective goes to zero) the
// projected gradient below this fraction of the start's.
constexpr double kOptimality = 1e-4;
constexpr double kZeroResidualGradient = 1e-10;
// Solves from one start, holding and releasing bounds between them.
constexpr int kRounds = 20;
// Iterations of all the solves of one start, unless --max-iterations.
constexpr int kMaxIterations = kLeastSquaresIterations;

int max_iterations(const FitSettings& settings) {
  return settings.ls.max_iterations > 0 ? settings.ls.max_iterations
                                        : kMaxIterations;
}

// The sums of the last two points a start evaluated (with its loss,
// without the priors), so that the solver's first point, the end of a
// solve and the final account cost no pass of their own.
class SumsCache {
 public:
  SumsCache(const Problem& problem, const std::vector<Free>& free,
            const ceres::LossFunction* loss, Counters& counters)
      : problem_(problem),
        free_(free),
        columns_(columns_of(free)),
        loss_(loss),
        counters_(counters) {}

  const NormalEquations& at(const double* x) {
    for (const Entry& e : entries_) {
      // An entry not yet filled has no point.
      if (!e.x.empty() && std::equal(e.x.begin(), e.x.end(), x)) {
        return e.sums;
      }
    }
    set_parameters(problem_.g, free_, x);
    ++counters_.residuals;
    ++counters_.jacobians;
    Entry& e = entries_[next_];
    next_ = 1 - next_;
    e.x.assign(x, x + free_.size());
    e.sums = normal_equations(problem_.form, problem_.g, columns_, loss_, true);
    return e.sums;
  }

 private:
  struct Entry {
    std::vector<double> x;
    NormalEquations sums;
  };
  const Problem& problem_;
  const std::vector<Free>& free_;
  const std::vector<int> columns_;
  const ceres::LossFunction* loss_;
  Counters& counters_;
  Entry entries_[2];
  int next_ = 0;
};

// The sums of one pass at the point the solver is about to evaluate, made
// on the point-ordered threads before the solver asks the block, and
// folded into a small least-squares system with the same Gauss-Newton
// model: rows M (m x m) with M^T M = J^T J, residuals z with M^T z = J^T r,
// and one more residual, t with z^T z + t^2 = sum rho, so that the
// solver's cost is that of the points. The solver has written the point
// into its parameter block `x` by then.
class NormalEvaluation : public ceres::EvaluationCallback {
 public:
  NormalEvaluation(const Problem& problem, const std::vector<Free>& free,
                   const std::vector<PriorRow>& priors, SumsCache& cache,
                   const double* x)
      : problem_(problem),
        free_(free),
        priors_(priors),
        cache_(cache),
        x_(x),
        last_(free.size(), std::numeric_limits<double>::quiet_NaN()) {}

  void PrepareForEvaluation(bool, bool new_point) override {
    // The solver calls a point new also when it asks again for the cost
    // at the point whose Jacobian it has just had; the sums are kept.
    // Every pass makes the Jacobian's sums: a pass costs little more with
    // them, and the point whose cost is asked is most often the next
    // one whose Jacobian is.
    if (!new_point || std::equal(last_.begin(), last_.end(), x_)) return;
    last_.assign(x_, x_ + free_.size());
    NormalEquations ne = cache_.at(x_);
    if (!priors_.empty()) add_priors(priors_, x_, points(problem_.g), ne);
    finite_ = ne.finite && std::isfinite(ne.losses);
    if (finite_) fold(ne);
  }
  bool finite() const { return finite_; }
  const std::vector<double>& residuals() const { return residuals_; }
  const std::vector<double>& rows() const { return rows_; }

 private:
  // Through the eigenvectors of the column-scaled J^T J: directions whose
  // eigenvalue is not above a tiny fraction of the largest get a zero row
  // and a zero residual.
  void fold(const NormalEquations& ne) {
    const Eigen::Index m = static_cast<Eigen::Index>(free_.size());
    Eigen::MatrixXd a(m, m);
    Eigen::VectorXd scale(m), gradient(m);
    for (Eigen::Index i = 0; i < m; ++i) {
      for (Eigen::Index l = 0; l < m; ++l) {
        a(i, l) = ne.jtj[static_cast<std::size_t>(i * m + l)];
      }
      scale(i) = a(i, i) > 0 ? std::sqrt(a(i, i)) : 1.0;
      gradient(i) = ne.jtr[static_cast<std::size_t>(i)];
    }
    const Eigen::MatrixXd b = scale.cwiseInverse().asDiagonal() * a *
                              scale.cwiseInverse().asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(b);
    const Eigen::VectorXd& lambda = eig.eigenvalues();
    const Eigen::MatrixXd& v = eig.eigenvectors();
    const double top = lambda(m - 1);
    // z = Lambda^-1/2 V^T S^-1 g, M = Lambda^1/2 V^T S.
    const Eigen::VectorXd projected =
        v.transpose() * scale.cwiseInverse().asDiagonal() * gradient;
    residuals_.assign(static_cast<std::size_t>(m + 1), 0.0);
    rows_.assign(static_cast<std::size_t>((m + 1) * m), 0.0);
    double zz = 0.0;
    for (Eigen::Index c = 0; c < m; ++c) {
      if (!(lambda(c) > kFoldCut * top)) continue;
      const double root = std::sqrt(lambda(c));
      const double z = projected(c) / root;
      residuals_[static_cast<std::size_t>(c)] = z;
      zz = zz + z * z;
      for (Eigen::Index i = 0; i < m; ++i) {
        rows_[static_cast<std::size_t>(c * m + i)] = root * v(i, c) * scale(i);
      }
    }
    residuals_[static_cast<std::size_t>(m)] =
        std::sqrt(std::max(ne.losses - zz, 0.0));
  }

  // The cut of the fold, relative to the largest eigenvalue.
  static constexpr double kFoldCut = 1e-15;
  const Problem& problem_;
  const std::vector<Free>& free_;
  const std::vector<PriorRow>& priors_;
  SumsCache& cache_;
  const double* x_;
  std::vector<double> last_, residuals_, rows_;
  bool finite_ = false;
};

// The one block of the solver: the folded system of every point. A
// robust loss acts on each point inside the sums, not here.
class NormalResidual : public ceres::CostFunction {
 public:
  NormalResidual(const NormalEvaluation& evaluation, int parameters)
      : evaluation_(evaluation) {
    set_num_residuals(parameters + 1);
    mutable_parameter_block_sizes()->push_back(parameters);
  }

  bool Evaluate(double const* const*, double* residuals,
                double** jacobians) const override {
    if (!evaluation_.finite()) return false;
    const std::vector<double>& z = evaluation_.residuals();
    std::copy(z.begin(), z.end(), residuals);
    if (jacobians != nullptr && jacobians[0] != nullptr) {
      const std::vector<double>& rows = evaluation_.rows();
      std::copy(rows.begin(), rows.end(), jacobians[0]);
    }
    return true;
  }

 private:
  const NormalEvaluation& evaluation_;
};

// Hears of every iteration: the progress display, and the stop a signal
// asks for, which ends the solve with the parameters it has.
class Listener : public ceres::IterationCallback {
 public:
  Listener(const Problem& problem) : problem_(problem) {}
  ceres::CallbackReturnType operator()(
      const ceres::IterationSummary& it) override {
    if (problem_.observe) {
      const double n = points(problem_.g);
      problem_.observe(
          {offset + it.iteration, it.gradient_norm / n, it.cost / n});
    }
    if (problem_.stop && problem_.stop()) {
      stopped = true;
      return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
    }
    return ceres::SOLVER_CONTINUE;
  }
  bool stopped = false;
  int offset = 0;  // iterations of the earlier solves

 private:
  const Problem& problem_;
};

std::unique_ptr<ceres::LossFunction> loss_function(Loss loss, double scale) {
  switch (loss) {
    case Loss::huber:
      return std::make_unique<ceres::HuberLoss>(scale);
    case Loss::soft_l1:
      return std::make_unique<ceres::SoftLOneLoss>(scale);
    case Loss::cauchy:
      return std::make_unique<ceres::CauchyLoss>(scale);
    case Loss::linear:
      break;
  }
  return nullptr;
}

// How the solve ended, by the solver's termination type; the words from
// its message up to the first full stop, starting in lower case
// ("function tolerance reached").
void account_for(const ceres::Solver::Summary& summary, bool stopped,
                 StartReport& report) {
  std::string m = summary.message.substr(0, summary.message.find('.'));
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(m[0]));
  report.reason = m.empty() ? "ended" : m;
  switch (summary.termination_type) {
    case ceres::CONVERGENCE:
      report.end_kind = FitEnd::converged;
      break;
    case ceres::NO_CONVERGENCE:
      report.end_kind = FitEnd::step_limit;
      report.reason = "iteration limit reached";
      break;
    case ceres::USER_SUCCESS:
      report.end_kind = stopped ? FitEnd::interrupted : FitEnd::converged;
      if (stopped) report.reason = "interrupted";
      break;
    default:
      report.end_kind = FitEnd::none;
      report.finite = false;
      break;
  }
}

struct Solved {
  std::vector<double> x;
  StartReport report;
  std::vector<double> costs, norms;
  bool stopped = false;
  std::vector<bool> held;       // on an active bound at the end
  double measure = 0;           // the scaled projected gradient at the end
  // With the linear loss, the sums at the end (those of the data alone).
  std::optional<NormalEquations> sums;
};

bool at(double x, double bound) {
  return std::isfinite(bound) &&
         std::abs(x - bound) <= 1e-9 * std::max(1.0, std::abs(bound));
}

// First-order optimality with the bounds: a parameter on a bound whose
// gradient points out of its range is held there; the others' gradient
// should vanish. The measure is the largest |g x| / objective over them
// (the objective's relative change per relative change of the parameter).
struct Optimality {
  std::vector<bool> held;
  double measure = 0;   // scaled
  double gradient = 0;  // the largest unscaled component
};

Optimality optimality(const std::vector<Free>& free,
                      const std::vector<double>& x, const NormalEquations& ne) {
  Optimality o;
  const double cost = ne.losses / 2.0;
  for (std::size_t i = 0; i < free.size(); ++i) {
    const double gi = ne.jtr[i];
    const bool out = (at(x[i], free[i].bound.low) && gi >= 0.0) ||
                     (at(x[i], free[i].bound.high) && gi <= 0.0);
    o.held.push_back(out);
    if (out) continue;
    const double scaled =
        gi == 0.0 ? 0.0
                  : std::abs(gi) * std::max(std::abs(x[i]), 1e-300) / cost;
    o.measure = std::max(o.measure, scaled);
    o.gradient = std::max(o.gradient, std::abs(gi));
  }
  return o;
}

// The sums of the objective the solver minimises at x: the points' with
// the loss, and the priors'.
NormalEquations objective_sums(const Problem& problem,
                               const std::vector<PriorRow>& priors,
                               SumsCache& cache,
                               const std::vector<double>& x) {
  NormalEquations ne = cache.at(x.data());
  if (!priors.empty()) add_priors(priors, x.data(), points(problem.g), ne);
  return ne;
}

// One Levenberg-Marquardt solve from x with the parameters `held` kept
// where they are; returns the solver's summary.
ceres::Solver::Summary solve_round(const Problem& problem,
                                   const std::vector<Free>& free,
                                   const std::vector<PriorRow>& priors,
                                   SumsCache& cache,
                                   const std::vector<bool>& held,
                                   double start_gradient, int iterations,
                                   std::vector<double>& x,
                                   Listener& listener) {
  NormalEvaluation evaluation(problem, free, priors, cache, x.data());
  ceres::Problem::Options po;
  po.evaluation_callback = &evaluation;
  ceres::Problem solver_problem(po);
  const int m = static_cast<int>(free.size());
  solver_problem.AddResidualBlock(new NormalResidual(evaluation, m), nullptr,
                                  x.data());
  std::vector<int> constant;
  for (int i = 0; i < m; ++i) {
    if (held[static_cast<std::size_t>(i)]) constant.push_back(i);
  }
  if (!constant.empty()) {
    solver_problem.SetManifold(x.data(),
                               new ceres::SubsetManifold(m, constant));
  }
  for (std::size_t i = 0; i < free.size(); ++i) {
    const int at = static_cast<int>(i);
    if (std::isfinite(free[i].bound.low)) {
      solver_problem.SetParameterLowerBound(x.data(), at, free[i].bound.low);
    }
    if (std::isfinite(free[i].bound.high)) {
      solver_problem.SetParameterUpperBound(x.data(), at, free[i].bound.high);
    }
  }
  ceres::Solver::Options o;
  o.minimizer_type = ceres::TRUST_REGION;
  o.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  o.linear_solver_type = ceres::DENSE_QR;
  o.num_threads = 1;
  o.max_num_iterations = iterations;
  o.function_tolerance = 1e-12;
  // Relative to the start's gradient of the objective the solver sees, as
  // the other two are relative.
  o.gradient_tolerance = 1e-12 * start_gradient;
  // The solver's default first radius makes the first step almost a
  // Gauss-Newton one; from starts far from the optimum that step runs into
  // bounds (a type's r at its lower bound, its interactions switched off)
  // and the fit stays in that flat region. A radius of 1 in the solver's
  // scaled parameters starts with damped steps.
  o.initial_trust_region_radius = 1.0;
  o.parameter_tolerance = 1e-12;
  o.logging_type = ceres::SILENT;
  o.callbacks.push_back(&listener);
  ceres::Solver::Summary summary;
  ceres::Solve(o, &solver_problem, &summary);
  return summary;
}

// The fit from one start: solves, then holds the parameters on active
// bounds, releases those whose gradient points back inside, and solves
// again, until first-order optimality holds, the iterations run out or a
// solve gains nothing.
Solved solve_one(const Problem& problem, const FitSettings& settings,
                 const std::vector<Free>& free,
                 const std::vector<PriorRow>& priors, std::vector<double> x,
                 Counters& counters) {
  Globe& g = problem.g;
  Solved out;
  out.report.start = x;
  out.report.end = x;
  std::unique_ptr<ceres::LossFunction> loss =
      loss_function(settings.ls.loss, settings.ls.loss_scale);
  SumsCache cache(problem, free, loss.get(), counters);
  const NormalEquations start = objective_sums(problem, priors, cache, x);
  out.report.objective_before = start.losses / (2.0 * points(g));
  out.report.objective_after = out.report.objective_before;
  if (!std::isfinite(start.squares)) {
    // Outside the model's domain: reported, never solved from.
    out.report.finite = false;
    out.report.reason = "the start's objective is not finite";
    out.x = std::move(x);
    return out;
  }
  // The largest component of the gradient the solver follows, sum rho'
  // r J (rho' = 1 without a loss) and the priors'.
  double start_gradient = 0.0;
  for (double v : start.jtr) {
    start_gradient = std::max(start_gradient, std::abs(v));
  }
  if (!start.finite || !std::isfinite(start_gradient)) {
    out.report.finite = false;
    out.report.reason = "the Jacobian is not finite at the start";
    out.x = std::move(x);
    return out;
  }
  const int limit = max_iterations(settings);
  Listener listener(problem);
  std::vector<bool> held = optimality(free, x, start).held;
  double previous = start.losses;
  for (int round = 1;; ++round) {
    const bool all_held =
        std::all_of(held.begin(), held.end(), [](bool h) { return h; });
    if (!all_held) {
      const ceres::Solver::Summary summary =
          solve_round(problem, free, priors, cache, held, start_gradient,
                      limit - out.report.iterations, x, listener);
      account_for(summary, listener.stopped, out.report);
      out.report.iterations += std::max(
          static_cast<int>(summary.iterations.size()) - 1, 0);
      // A later round's first iteration is the previous round's last.
      for (std::size_t i = out.costs.empty() ? 0 : 1;
           i < summary.iterations.size(); ++i) {
        out.costs.push_back(summary.iterations[i].cost / points(g));
        out.norms.push_back(summary.iterations[i].gradient_norm / points(g));
      }
      listener.offset = out.report.iterations;
    }
    const NormalEquations end = objective_sums(problem, priors, cache, x);
    out.report.objective_after = end.losses / (2.0 * points(g));
    out.report.finite =
        out.report.finite && std::isfinite(out.report.objective_after);
    const Optimality now = optimality(free, x, end);
    out.held = now.held;
    out.measure = now.measure;
    if (listener.stopped || !out.report.finite) break;
    if (now.measure <= kOptimality ||
        now.gradient <= kZeroResidualGradient * start_gradient) {
      out.report.end_kind = FitEnd::converged;
      out.report.reason = "first-order optimality reached";
      break;
    }
    const bool gained = end.losses < previous * (1.0 - 1e-15);
    if (out.report.iterations >= limit || (!gained && now.held == held) ||
        round == kRounds) {
      out.report.end_kind = FitEnd::not_converged;
      out.report.reason =
          std::string("did not converge (") +
          (out.report.iterations >= limit ? "iteration limit reached"
                                          : "no further progress") +
          ", scaled projected gradient " + shown(now.measure) + ")";
      break;
    }
    previous = end.losses;
    held = now.held;
  }
  out.stopped = listener.stopped;
  out.report.end = x;
  if (settings.ls.loss == Loss::linear) out.sums = cache.at(x.data());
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
      throw Error("cannot start the least-squares fit: " +
                  name_of(problem.labels, f) +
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
    form.add_point_energies(g, first, last, false,
                            f.data() + (first - 1), nullptr);
  });
  double sum = 0.0;
  for (int k = 1; k <= g.nmole; ++k) {
    const double v = f[static_cast<std::size_t>(k - 1)] - g.e(k);
    sum = sum + v * v;
  }
  return std::sqrt(sum / points(g));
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
      const Prior asked = e < settings.ls.priors.size()
                              ? settings.ls.priors[e][f.p]
                              : Prior{};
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
      best_sums ? *std::move(best_sums)
                : normal_equations(problem.form, g, columns_of(free), nullptr,
                                   true);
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
  for (const Free& f : free) {
    const double v = entry_parameter(g, f.j, f.p);
    ls.values.push_back(v);
    if (at(v, f.bound.low) || at(v, f.bound.high)) {
      ls.at_bound.push_back(name_of(problem.labels, f));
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
