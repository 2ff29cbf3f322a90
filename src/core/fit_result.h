// What a fit is asked to do and what it did: the settings it takes and the
// account it returns, so that nothing after the fit works either out again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnel {

// How a fit takes the parameter derivatives.
enum class Derivatives { none, numerical, analytic };

struct FitSettings {
  Derivatives how = Derivatives::analytic;
  double h = 0;       // numerical derivative step
  double step = 0;    // step length at the start
  double conver = 0;  // convergence limit on the gradient norm
  int maxstep = 0;    // updates after which the fit ends (see growth_every)
  // Asked after every pass: true ends the fit before its update, with the
  // parameters of that pass (an interrupt). None: never.
  std::function<bool()> stop;
};

// The step grows by 1.5 every maxstep/10 updates; 0 when it never grows
// (maxstep below 10).
inline int growth_every(int maxstep) { return maxstep / 10; }

// diverged: the step limit was reached after a parameter had stopped being
// finite (see FitResult::diverged_update).
enum class FitEnd { none, converged, step_limit, diverged, interrupted };

// What one pass found, before its update: the updates made so far, the
// gradient norm and the weighted objective (1/(2 nmole)) sum w (f - e)^2.
struct PassReport {
  int updates;
  double norm;
  double objective;
};

// The range of one fitted parameter of the least-squares fit.
struct Bound {
  double low = 0, high = 0;
  bool fixed = false;
};

// Robust losses of the least-squares fit.
enum class Loss { linear, huber, soft_l1, cauchy };

// What the least-squares fit takes beside FitSettings.
struct LeastSquaresSettings {
  int maxstep = 0;  // iteration limit
  Loss loss = Loss::linear;
  double loss_scale = 1.0;  // kJ/mol
  int starts = 1;
  std::uint64_t seed = 0;
  // Per optimised entry, for d, r and a; empty: the default ranges.
  std::vector<std::array<Bound, 3>> bounds;
};

// One start of the least-squares fit.
struct StartReport {
  std::vector<double> start, end;  // the fitted parameters
  double objective_before = 0, objective_after = 0;
  int iterations = 0;
  std::string reason;
  bool finite = true;
};

struct FitResult {
  int updates = 0;  // Nitera
  FitEnd end = FitEnd::none;
  double initial_step = 0, final_step = 0;
  int growth_every = 0;  // updates between two growths of the step; 0: never
  double norm = 0;       // gradient norm of the last pass
  std::vector<PassReport> passes;
  // The first update after which an own parameter was not finite (0: none),
  // the entry and which of d, r, a it was.
  int diverged_update = 0;
  int diverged_entry = 0;
  char diverged_parameter = ' ';

  // The least-squares fit fills the rest; the descent leaves it empty.
  std::string method = "descent";
  int evaluations = 0;           // residual evaluations
  int jacobian_evaluations = 0;  // of them with the Jacobian
  std::string reason;            // why the fit ended
  std::vector<double> costs;     // objective per iteration, the start first
  std::vector<StartReport> starts;
  int best_start = 0;              // 0-based
  std::vector<std::string> names;  // fitted parameters, "LABEL d"
  std::vector<double> values, standard_errors;
  std::vector<double> correlations;  // names.size() squared, row by row
  double condition = 0;              // of the weighted Jacobian
  double sigma2 = 0;                 // sum w r^2 / (n - p)
  std::vector<std::string> at_bound, undetermined;
  std::vector<std::string> warnings;       // starts moved into their bounds
  double rmse_before = 0, rmse_after = 0;  // unweighted, kJ/mol
};

}  // namespace tarnel
