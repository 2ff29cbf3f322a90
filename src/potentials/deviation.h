// The numerical derivative of one pair energy with respect to one of its
// parameters: central differences at h/4, h/2 and h, extrapolated twice.
#pragma once

#include "potentials/function.h"

namespace tarnel {

// Which parameter `deviation` varies.
enum class Param { d, r, a };

// dE/d(param) of `energy` at (d, r, a, x) with step h.
double deviation(PairFunction energy, Param param, double d, double r,
                 double a, double x, double h);

}  // namespace tarnel
