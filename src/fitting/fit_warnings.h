// What a fit's outcome says that a user must hear of before using the
// parameters: parameters the data do not fix (a type none of whose own
// pairs the data hold, directions the Jacobian leaves open), parameters on
// a bound, a type the descent cannot move, an equilibrium distance outside
// the distances the data hold for its pair, a well depth far above every
// reference energy, and an exp6 pair that turns over within the data.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/warnings.h"
#include "fitting/fit_result.h"
#include "fitting/problem.h"

namespace tarnel {

// A well deeper than this many times the largest reference energy is
// warned about.
inline constexpr double kDeepWellFactor = 10.0;

// A well depth at or below this (kJ/mol) is no well.
inline constexpr double kVanishingWell = 1e-5;

// A fitted parameter this many prior widths from its prior's centre is
// named.
inline constexpr double kPriorWidthsAway = 2.0;

// One finding each, with its severity, in the order above, at the
// problem's parameters after the fit; `labels` names the index pairs.
// `full` adds what a run judged in full is told (see core/warnings.h): a
// descent at its step limit, inverted, vanishing and implausible wells,
// parameters far from their priors, and every pair of the data without a
// repulsive wall (in place of the exp6 turnover alone).
std::vector<Warning> fit_findings(const Problem& problem, const FitResult& fit,
                                  const Labels& labels, bool full);
// Their texts.
std::vector<std::string> fit_warnings(const Problem& problem,
                                      const FitResult& fit,
                                      const Labels& labels, bool full = false);

// Adds those findings to the fit's own warnings (starts moved into their
// ranges, notes) and gives each of them (see core/warnings.h), in that
// order, judged in full as the run is.
void give_fit_warnings(const Problem& problem, FitResult& fit,
                       const Labels& labels);

// A held-out RMSE above this many times the training RMSE is named, and a
// validation contact closer than this share of training's closest of its
// pair type (the share a wall must stand inside the data).
inline constexpr double kHeldOutFactor = 3.0;
inline constexpr double kExtrapolatedShare = 0.8;

// What a validation set is judged by: the RMSEs (a negative training
// RMSE leaves them out), the range of the training points' reference
// energies and of the model's energies of the set's points.
struct SetEnergies {
  double training_rmse = -1, set_rmse = 0;
  double trained_low = 0, trained_high = 0;
  double model_low = 0, model_high = 0;
};

// A validation set (`set`, as shown) against the training points, with the
// fitted parameters the validation globe holds: its RMSE far above
// training's (a warning), the model's energies of its points beyond the
// training references by more than kLowestBarrier (a note), and, as the
// reasons, pair types training lacks and contacts closer than
// kExtrapolatedShare times training's closest of their pair type (a note
// of their own when neither is given).
std::vector<Warning> validation_findings(const Form& form,
                                         const Globe& training,
                                         const Globe& validation,
                                         const Labels& labels,
                                         const std::string& set,
                                         const SetEnergies& energies);

// The distance x < r at which an exp6 pair of shape a turns over (its
// energy has a maximum there and falls to minus infinity below it): the
// root of 7 ln u + a (1 - u) = 0 with u = x/r below 7/a. 0 when a <= 7
// leaves no such root.
double exp6_turnover(double r, double a);

}  // namespace tarnel
