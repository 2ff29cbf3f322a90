// What a fit is asked to do and what it did: the settings every optimiser
// reads what it needs from, and the account it returns, common to all of
// them with the details of the one that ran, so that nothing after the fit
// works either out again.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/warnings.h"
#include "potentials/model.h"

namespace tarnel {

// Robust losses of the least-squares fit.
enum class Loss { linear, huber, soft_l1, cauchy };

// A Gaussian prior on one fitted parameter: on ln theta when its range
// lies above zero, else on theta with width `width` |centre|. NaN: the
// start's value, the kind's default width.
struct Prior {
  double centre = std::numeric_limits<double>::quiet_NaN();
  double width = std::numeric_limits<double>::quiet_NaN();
};

// The least-squares fit's own settings, from the command line.
struct LeastSquaresSettings {
  Loss loss = Loss::linear;
  double loss_scale = 1.0;  // kJ/mol
  int starts = 0;  // 0: the fit's default
  std::uint64_t seed = 0;
  // The priors: off (the bare objective), or on with one per free
  // parameter, from `priors` (per optimised entry, d, r and a; empty: all
  // at their defaults).
  bool prior = false;
  std::vector<std::array<Prior, 3>> priors;
  int max_iterations = 0;  // 0: the fit's default
};

struct FitSettings {
  // The control file's: derivatives and their step, the descent's step
  // length and convergence limit, and the most updates or iterations.
  Derivatives how = Derivatives::analytic;
  double h = 0;       // numerical derivative step
  double step = 0;    // step length at the start
  double conver = 0;  // convergence limit on the gradient norm
  int maxstep = 0;    // updates after which the fit ends (see growth_every)
  LeastSquaresSettings ls;
};

// The step grows by 1.5 every maxstep/10 updates; 0 when it never grows
// (maxstep below 10).
inline int growth_every(int maxstep) { return maxstep / 10; }

// diverged: the step limit was reached after a parameter had stopped being
// finite (see FitResult::diverged_update); not_converged: the least-squares
// fit ended short of first-order optimality.
enum class FitEnd {
  none,
  converged,
  step_limit,
  diverged,
  interrupted,
  not_converged
};

// How a fit ended, as the results file names it: "converged",
// "step_limit", "diverged", "interrupted", "not_converged" or "none".
inline const char* fit_end_name(FitEnd end) {
  switch (end) {
    case FitEnd::converged:
      return "converged";
    case FitEnd::step_limit:
      return "step_limit";
    case FitEnd::diverged:
      return "diverged";
    case FitEnd::interrupted:
      return "interrupted";
    case FitEnd::not_converged:
      return "not_converged";
    case FitEnd::none:
      break;
  }
  return "none";
}

// What one pass or iteration found, before its update: the updates made so
// far, the gradient norm and the weighted objective (1/(2 nmole)) sum w
// (f - e)^2.
struct PassReport {
  int updates;
  double norm;
  double objective;
};

// The descent's own account: its step length and how it grew.
struct DescentDetails {
  double initial_step = 0, final_step = 0;
  int growth_every = 0;  // updates between two growths of the step; 0: never
};

// One start of the least-squares fit.
struct StartReport {
  std::vector<double> start, end;  // the fitted parameters
  double objective_before = 0, objective_after = 0;
  int iterations = 0;
  std::string reason;
  FitEnd end_kind = FitEnd::none;
  bool finite = true;
};

// The least-squares fit's own account: its starts, its evaluations and the
// uncertainty of the parameters it fitted.
struct LeastSquaresDetails {
  int evaluations = 0;           // residual evaluations
  int jacobian_evaluations = 0;  // of them with the Jacobian
  std::vector<double> costs;     // objective per iteration, the start first
  std::vector<StartReport> starts;
  int best_start = 0;              // 0-based
  std::vector<std::string> names;  // fitted parameters, "LABEL d"
  std::vector<double> values, standard_errors;
  std::vector<double> correlations;  // names.size() squared, row by row
  double condition = 0;              // of the weighted Jacobian
  double sigma2 = 0;                 // sum w r^2 / (n - p)
  std::vector<std::string> at_bound, undetermined;
  // Of at_bound, those whose gradient points out of the range: held there,
  // the optimum may lie beyond.
  std::vector<std::string> beyond_bound;
  double rmse_before = 0, rmse_after = 0;  // unweighted, kJ/mol
  // The objective at the end split into the data's and the prior's
  // (1/2) sum ((ln theta - ln centre) / width)^2; the prior's centres and
  // widths per fitted parameter (empty without priors).
  bool prior = false;
  double data_objective = 0, prior_objective = 0;
  std::vector<double> prior_centres, prior_widths;
  // The prior's weight s^2 beside sum w r^2: the residual variance of the
  // first fit (prior_sigma2), never below prior_floor.
  double prior_sigma2 = 0, prior_floor = 0, prior_weight = 0;
  // Per fitted parameter, the share of its posterior variance that the
  // prior accounts for (near 1: the prior, not the data, sets it), and
  // the parameters with a share above one half or held by the guard.
  std::vector<double> prior_shares;
  std::vector<std::string> set_by_prior, at_guard;
  // Starts whose final objective is the best one's within 1e-6 relative.
  int starts_at_best = 0;
  // The largest scaled projected gradient |g x| / objective over the
  // parameters not held on a bound at the end, and the tolerance that
  // "converged" asks of it.
  double projected_gradient = 0, tolerance = 0;
  int max_iterations = 0;
  // How the standard errors were made: "linear", or why there are none.
  std::string covariance;
};

// The names of the gradient figures, the same wherever one is shown: the
// gradient of the data objective (2-norm, per point), FitResult::norm and
// the descent's passes; the least-squares solver's per iteration (the
// largest component of the gradient of its whole objective, priors
// included, per point); the optimality "converged" asks of the least
// squares (LeastSquaresDetails::projected_gradient).
inline constexpr const char* kDataGradientName = "data gradient norm";
inline constexpr const char* kObjectiveGradientName =
    "objective gradient max-norm (priors included)";
inline constexpr const char* kProjectedGradientName =
    "scaled projected gradient";

struct FitResult {
  std::string optimizer;  // the name of the optimiser that ran; empty: none
  Derivatives how = Derivatives::none;  // the derivatives it followed
  int updates = 0;                      // Nitera, or iterations
  FitEnd end = FitEnd::none;
  std::string reason;  // why the fit ended, in words; empty for the descent
  double norm = 0;     // gradient norm at the end
  std::vector<PassReport> passes;
  // The first update after which an own parameter was not finite (0: none),
  // the entry and which of d, r, a it was.
  int diverged_update = 0;
  int diverged_entry = 0;
  char diverged_parameter = ' ';
  std::vector<std::string> warnings;  // for standard error, as they arose
  std::vector<Severity> severities;   // of each of them
  std::variant<DescentDetails, LeastSquaresDetails> details;
};

// The name of the passes' PassReport::norm.
inline const char* pass_gradient_name(const FitResult& f) {
  return std::holds_alternative<LeastSquaresDetails>(f.details)
             ? kObjectiveGradientName
             : kDataGradientName;
}

}  // namespace tarnel
