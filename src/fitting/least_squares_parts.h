// The parts of the least-squares fit shared by its files: the free
// parameters, the sums of the last points evaluated, the solver's block
// and listener (least_squares_solve.cpp), and the fit from one start with
// its active-set rounds (least_squares_rounds.cpp).
#pragma once

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fitting/fit_result.h"
#include "fitting/least_squares.h"
#include "fitting/normal_equations.h"
#include "fitting/priors.h"
#include "fitting/problem.h"
#include "fitting/residuals.h"
#include "potentials/model.h"
#include "potentials/unlike_pairs.h"

namespace tarnel::lsq {

struct Free {
  int j, p;
  Bound bound;
};

// The priors' rows and the weight s^2 each row's square takes beside the
// data's sum w r^2 (see fitting/priors.h); no rows: the bare objective.
struct Priors {
  std::vector<PriorRow> rows;
  double weight = 0;
};

inline std::vector<Free> free_parameters(const Problem& problem) {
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

inline void set_parameters(Globe& g, const std::vector<Free>& free,
                           const double* x) {
  for (std::size_t i = 0; i < free.size(); ++i) {
    entry_parameter(g, free[i].j, free[i].p) = x[i];
  }
  if (g.ifcombrul) refresh_unlike_pairs(g);
}

inline double points(const Globe& g) {
  return static_cast<double>(static_cast<float>(g.nmole));
}

// The free parameters' columns of a full row (3 nopt wide).
inline std::vector<int> columns_of(const std::vector<Free>& free) {
  std::vector<int> out;
  for (const Free& f : free) out.push_back(3 * (f.j - 1) + f.p);
  return out;
}

struct Counters {
  int residuals = 0, jacobians = 0;
};

inline std::string shown(double v) {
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

inline int max_iterations(const FitSettings& settings) {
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

inline bool at(double x, double bound) {
  return std::isfinite(bound) &&
         std::abs(x - bound) <= 1e-9 * std::max(1.0, std::abs(bound));
}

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
    if (watch != nullptr && it.iteration > 0 && it.step_is_successful) {
      on_bound = watch->on_bound() ? on_bound + 1 : 0;
      if (on_bound >= kOnBoundIterations) {
        bound_stop = true;
        return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
      }
    }
    return ceres::SOLVER_CONTINUE;
  }
  // The active-set watch of a round: whether a parameter not held sits
  // on a bound at the solver's current point.
  struct Watch {
    const std::vector<double>& x;
    const std::vector<Free>& free;
    const std::vector<bool>& held;
    bool on_bound() const;
  };
  // A round ends once a parameter it does not hold has sat on a bound for
  // this many accepted steps: the solver's projected steps along a bound
  // shrink its trust region and crawl, where holding the parameter and
  // solving again goes straight on.
  static constexpr int kOnBoundIterations = 3;
  const Watch* watch = nullptr;
  int on_bound = 0;
  bool bound_stop = false;
  bool stopped = false;
  int offset = 0;  // iterations of the earlier solves

 private:
  const Problem& problem_;
};

inline bool Listener::Watch::on_bound() const {
  for (std::size_t i = 0; i < free.size(); ++i) {
    if (held[i]) continue;
    if (at(x[i], free[i].bound.low) || at(x[i], free[i].bound.high)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<ceres::LossFunction> loss_function(Loss loss, double scale);

// How the solve ended, by the solver's termination type.
void account_for(const ceres::Solver::Summary& summary, bool stopped,
                 StartReport& report);

// One Levenberg-Marquardt solve from x with the parameters `held` kept
// where they are; returns the solver's summary.
// The solve's tolerance on the relative change of the objective and of
// the step, and its first trust region (0: the first round's).
struct RoundSetting {
  double tolerance = 1e-12;
  double radius = 0;
};
ceres::Solver::Summary solve_round(const std::vector<Free>& free,
                                   const Priors& priors, SumsCache& cache,
                                   const std::vector<bool>& held,
                                   double start_gradient, int iterations,
                                   const RoundSetting& setting,
                                   std::vector<double>& x, Listener& listener);

struct Solved {
  std::vector<double> x;
  StartReport report;
  std::vector<double> costs, norms;
  bool stopped = false;
  std::vector<bool> held;  // on an active bound at the end
  double measure = 0;      // the scaled projected gradient at the end
  // With the linear loss, the sums at the end (those of the data alone).
  std::optional<NormalEquations> sums;
};


// The fit from one start (see least_squares_rounds.cpp).
Solved solve_one(const Problem& problem, const FitSettings& settings,
                 const std::vector<Free>& free, const Priors& priors,
                 std::vector<double> x, Counters& counters);

}  // namespace tarnel::lsq
