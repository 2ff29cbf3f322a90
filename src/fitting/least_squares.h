// A bounded trust-region least-squares fit of the weighted objective
// (1/(2n)) sum w (model - reference)^2 over the d, r and a of the optimised
// entries, with Gaussian priors, the analytic Jacobian of the residuals,
// robust losses and several starts. The solver runs single-threaded on a
// small system folded from J^T J and J^T r, summed on the point-ordered
// threads, so the result does not depend on the thread count; a start
// ends converged only where first-order optimality holds with the bounds.
#pragma once

#include "core/freeformat.h"
#include "core/globe.h"
#include "fitting/fit_result.h"
#include "fitting/problem.h"
#include "potentials/function.h"

namespace tarnel {

// The most iterations of one start when --max-iterations does not say.
inline constexpr int kLeastSquaresIterations = 500;
// Starts when --starts does not say: a fit costs little, and one start
// often ends in a minimum that is not the lowest.
inline constexpr int kLeastSquaresStarts = 8;

// The objective's gradient (1/n) sum w (f - e) df/dp into gd, gr, ga, in
// both modes through the rules; returns the objective.
double objective_gradient(const Form& form, Globe& g);

// The unweighted root-mean-square deviation of the model, kJ/mol.
double model_rmse(const Form& form, const Globe& g);

// The most iterations of one start: --max-iterations, else the default.
int least_squares_iteration_limit(const FitSettings& settings);

// Fits the problem's free parameters within their ranges, leaving the best
// start's parameters in g (unlike pairs derived) and its gradient in gd,
// gr, ga; the log receives the closing message. Stops with an Error on a
// start that is not finite.
FitResult least_squares(const Problem& problem, const FitSettings& settings,
                        Log& log);

}  // namespace tarnel
