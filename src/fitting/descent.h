// Steepest descent on half the weighted mean-square deviation, with the
// parameter derivatives taken numerically (numgrad) or analytically
// (analgrad). Both run the same passes; only the derivative sums differ.
#pragma once

#include <functional>

#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"
#include "potentials/model.h"

namespace tarnel {

// What one pass found, before its update: the updates made so far, the
// gradient norm and the weighted objective (1/(2 nmole)) sum w (f - e)^2.
struct PassReport {
  int updates;
  double norm;
  double objective;
};
using PassObserver = std::function<void(const PassReport&)>;

// Fits with derivatives from `deviation` and step g.h. Returns the number
// of updates made (Nitera). `observe`, when set, hears of every pass.
int numgrad(const Form& form, int maxstep, Globe& g, Log& log,
            const PassObserver& observe = {});

// Fits with the form's analytic derivatives.
int analgrad(const Form& form, int maxstep, Globe& g, Log& log,
             const PassObserver& observe = {});

// One pass's gradient into gd, gr, ga (averaged over the points), without
// an update; returns the weighted objective at the current parameters.
double gradient(const Form& form, Derivatives how, Globe& g);

// Re-derives every unlike pair from the current like pairs, (j, l) and its
// mirror (l, j) alike.
void refresh_unlike_pairs(Globe& g);

}  // namespace tarnel
