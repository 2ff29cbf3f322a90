// The solve: the sums of one pass folded into the solver's one block, the
// losses, and one Levenberg-Marquardt solve.
#include <Eigen/Dense>
#include <cctype>
#include <limits>

#include "fitting/least_squares_parts.h"
#include "fitting/losses.h"

namespace tarnel::lsq {

namespace {

// The sums of one pass at the point the solver is about to evaluate, made
// on the point-ordered threads before the solver asks the block, and
// folded into a small least-squares system with the same Gauss-Newton
// model: rows M (m x m) with M^T M = J^T J, residuals z with M^T z = J^T r,
// and one more residual, t with z^T z + t^2 = sum rho, so that the
// solver's cost is that of the points. The solver has written the point
// into its parameter block `x` by then.
class NormalEvaluation : public ceres::EvaluationCallback {
 public:
  NormalEvaluation(const std::vector<Free>& free,
                   const Priors& priors, SumsCache& cache, const double* x)
      : free_(free),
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
    if (!priors_.rows.empty()) {
      add_priors(priors_.rows, x_, priors_.weight, ne);
    }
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
  const std::vector<Free>& free_;
  const Priors& priors_;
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

}  // namespace

std::unique_ptr<ceres::LossFunction> loss_function(Loss loss, double scale) {
  const LossRow& row = loss_row(loss);
  return row.make ? row.make(scale) : nullptr;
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

// where they are; returns the solver's summary.
ceres::Solver::Summary solve_round(const std::vector<Free>& free,
                                   const Priors& priors, SumsCache& cache,
                                   const std::vector<bool>& held,
                                   double start_gradient, int iterations,
                                   const RoundSetting& setting,
                                   std::vector<double>& x, Listener& listener) {
  NormalEvaluation evaluation(free, priors, cache, x.data());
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
  o.function_tolerance = setting.tolerance;
  // Relative to the start's gradient of the objective the solver sees, as
  // the other two are relative.
  o.gradient_tolerance = 1e-12 * start_gradient;
  // The solver's default first radius makes the first step almost a
  // Gauss-Newton one; from starts far from the optimum that step runs into
  // bounds (a type's r at its lower bound, its interactions switched off)
  // and the fit stays in that flat region. A radius of 1 in the solver's
  // scaled parameters starts with damped steps.
  o.initial_trust_region_radius = setting.radius > 0 ? setting.radius : 1.0;
  o.parameter_tolerance = setting.tolerance;
  o.logging_type = ceres::SILENT;
  o.callbacks.push_back(&listener);
  // The listener's watch reads the accepted point.
  o.update_state_every_iteration = true;
  ceres::Solver::Summary summary;
  ceres::Solve(o, &solver_problem, &summary);
  return summary;
}

}  // namespace tarnel::lsq
