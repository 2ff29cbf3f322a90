// The active-set rounds of one start: solve, hold the parameters on
// active bounds, release those whose gradient points back inside, solve
// again.
#include "fitting/least_squares_parts.h"

namespace tarnel::lsq {

namespace {

// Rounds of one start that may end early on a bound (see Listener).
constexpr int kEarlyStops = 5;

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
NormalEquations objective_sums(const Priors& priors, SumsCache& cache,
                               const std::vector<double>& x) {
  NormalEquations ne = cache.at(x.data());
  if (!priors.rows.empty()) {
    add_priors(priors.rows, x.data(), priors.weight, ne);
  }
  return ne;
}

}  // namespace

// The fit from one start: solves, then holds the parameters on active
// bounds, releases those whose gradient points back inside, and solves
// again, until first-order optimality holds, the iterations run out or a
// solve gains nothing.
Solved solve_one(const Problem& problem, const FitSettings& settings,
                 const std::vector<Free>& free, const Priors& priors,
                 std::vector<double> x, Counters& counters) {
  Globe& g = problem.g;
  Solved out;
  out.report.start = x;
  out.report.end = x;
  std::unique_ptr<ceres::LossFunction> loss =
      loss_function(settings.ls.loss, settings.ls.loss_scale);
  SumsCache cache(problem, free, loss.get(), counters);
  const NormalEquations start = objective_sums(priors, cache, x);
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
  RoundSetting setting;
  int early_stops = 0;
  for (int round = 1;; ++round) {
    const bool all_held =
        std::all_of(held.begin(), held.end(), [](bool h) { return h; });
    listener.bound_stop = false;
    if (!all_held) {
      const Listener::Watch watch{x, free, held};
      listener.watch = early_stops < kEarlyStops ? &watch : nullptr;
      listener.on_bound = 0;
      const ceres::Solver::Summary summary =
          solve_round(free, priors, cache, held, start_gradient,
                      limit - out.report.iterations, setting, x, listener);
      listener.watch = nullptr;
      if (listener.bound_stop) ++early_stops;
      // The next round goes on with this one's trust region, not a fresh
      // small one.
      if (!summary.iterations.empty()) {
        setting.radius =
            std::max(summary.iterations.back().trust_region_radius, 1.0);
      }
      account_for(summary, listener.stopped, out.report);
      out.report.iterations +=
          std::max(static_cast<int>(summary.iterations.size()) - 1, 0);
      // A later round's first iteration is the previous round's last.
      for (std::size_t i = out.costs.empty() ? 0 : 1;
           i < summary.iterations.size(); ++i) {
        out.costs.push_back(summary.iterations[i].cost / points(g));
        out.norms.push_back(summary.iterations[i].gradient_norm / points(g));
      }
      listener.offset = out.report.iterations;
    }
    const NormalEquations end = objective_sums(priors, cache, x);
    out.report.objective_after = end.losses / (2.0 * points(g));
    out.report.finite =
        out.report.finite && std::isfinite(out.report.objective_after);
    const Optimality now = optimality(free, x, end);
    out.held = now.held;
    out.measure = now.measure;
    if (listener.stopped || !out.report.finite) break;
    // A round that ended on a bound is followed by one that holds it and
    // runs to the full tolerance.
    if (!listener.bound_stop &&
        (now.measure <= kOptimality ||
         now.gradient <= kZeroResidualGradient * start_gradient)) {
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

}  // namespace tarnel::lsq
