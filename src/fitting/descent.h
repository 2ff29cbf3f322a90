// Steepest descent on half the weighted mean-square deviation, with the
// parameter derivatives taken numerically (numgrad) or analytically
// (analgrad). Both run the same passes; only the derivative sums differ.
#pragma once

#include "core/freeformat.h"
#include "core/globe.h"
#include "fitting/fit_result.h"
#include "fitting/problem.h"
#include "potentials/function.h"

namespace tarnel {

// Fits with derivatives from `deviation` and step fit.h; the log receives
// the closing message. Returns what the fit did. The problem's ranges do
// not apply: every d, r and a of the optimised entries moves.
FitResult numgrad(const Problem& problem, const FitSettings& fit, Log& log);

// Fits with the form's analytic derivatives.
FitResult analgrad(const Problem& problem, const FitSettings& fit, Log& log);

// Either of the two, by fit.how.
FitResult descend(const Problem& problem, const FitSettings& fit, Log& log);

// One pass's gradient into gd, gr, ga (averaged over the points), without
// an update; returns the weighted objective at the current parameters.
// Numerical derivatives take the step h.
double gradient(const Form& form, Derivatives how, double h, Globe& g);

// The norm of the gradient in gd, gr, ga, summed entry by entry.
double gradient_norm(const Globe& g);

}  // namespace tarnel
