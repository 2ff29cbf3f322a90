// Steepest descent on half the weighted mean-square deviation, with the
// parameter derivatives taken numerically (numgrad) or analytically
// (analgrad). Both run the same passes; only the derivative sums differ.
#pragma once

#include <functional>

#include "core/fit_result.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

// Hears of every pass as it is made (progress display).
using PassObserver = std::function<void(const PassReport&)>;

// Fits with derivatives from `deviation` and step fit.h; the log receives
// the closing message. Returns what the fit did.
FitResult numgrad(const Form& form, const FitSettings& fit, Globe& g, Log& log,
                  const PassObserver& observe = {});

// Fits with the form's analytic derivatives.
FitResult analgrad(const Form& form, const FitSettings& fit, Globe& g, Log& log,
                   const PassObserver& observe = {});

// Either of the two, by fit.how.
FitResult descend(const Form& form, const FitSettings& fit, Globe& g, Log& log,
                  const PassObserver& observe = {});

// One pass's gradient into gd, gr, ga (averaged over the points), without
// an update; returns the weighted objective at the current parameters.
// Numerical derivatives take the step h.
double gradient(const Form& form, Derivatives how, double h, Globe& g);

// The norm of the gradient in gd, gr, ga, summed entry by entry.
double gradient_norm(const Globe& g);

}  // namespace tarnel
