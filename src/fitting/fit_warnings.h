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
#include "fitting/fit_result.h"
#include "fitting/problem.h"

namespace tarnel {

// A well deeper than this many times the largest reference energy is
// warned about.
inline constexpr double kDeepWellFactor = 10.0;

// One line per finding, in the order above, at the problem's parameters
// after the fit; `labels` names the index pairs.
std::vector<std::string> fit_warnings(const Problem& problem,
                                      const FitResult& fit,
                                      const Labels& labels);

// Adds those findings to the fit's own warnings (starts moved into their
// ranges) and gives each of them (see core/warnings.h), in that order.
void give_fit_warnings(const Problem& problem, FitResult& fit,
                       const Labels& labels);

// The distance x < r at which an exp6 pair of shape a turns over (its
// energy has a maximum there and falls to minus infinity below it): the
// root of 7 ln u + a (1 - u) = 0 with u = x/r below 7/a. 0 when a <= 7
// leaves no such root.
double exp6_turnover(double r, double a);

}  // namespace tarnel
