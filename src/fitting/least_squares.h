// A bounded trust-region least-squares fit of the weighted objective
// (1/(2n)) sum w (model - reference)^2 over the d, r and a of the optimised
// entries, with the analytic Jacobian of the residuals, robust losses and
// several starts; the solver runs single-threaded on residuals evaluated on
// the point-ordered threads, so the result does not depend on the thread
// count.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/fit_result.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

// The ranges a fit keeps d, r and a in unless told otherwise.
std::array<Bound, 3> default_bounds(const Form& form);

// Whether the form has a shape parameter to fit (lj has none).
bool has_shape(const Form& form);

// The objective's gradient (1/n) sum w (f - e) df/dp into gd, gr, ga, in
// both modes through the rules; returns the objective.
double objective_gradient(const Form& form, Globe& g);

// The unweighted root-mean-square deviation of the model, kJ/mol.
double model_rmse(const Form& form, const Globe& g);

// Fits, leaving the best start's parameters in g (unlike pairs derived)
// and its gradient in gd, gr, ga; the log receives the closing message.
// labels[j - 1] names entry j.
FitResult least_squares(const Form& form, const LeastSquaresSettings& ls,
                        Globe& g, const std::vector<std::string>& labels,
                        Log& log);

}  // namespace tarnel
