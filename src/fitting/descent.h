// Steepest descent on half the weighted mean-square deviation, with the
// parameter derivatives taken numerically (numgrad) or analytically
// (analgrad). Both run the same passes; only the derivative sums differ.
#pragma once

#include "driver/freeformat.h"
#include "driver/globe.h"
#include "potentials/function.h"

namespace tarnel {

// Fits with derivatives from `deviation` and step g.h. Returns the number
// of updates made (Nitera).
int numgrad(const Form& form, int maxstep, Globe& g, Log& log);

// Fits with the form's analytic derivatives.
int analgrad(const Form& form, int maxstep, Globe& g, Log& log);

// Re-derives every unlike pair from the current like pairs, (j, l) and its
// mirror (l, j) alike.
void refresh_unlike_pairs(Globe& g);

}  // namespace tarnel
