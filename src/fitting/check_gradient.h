// Compares the analytic gradient of the fit's objective with the numerical
// one at the current parameters, for every optimised entry and parameter.
#pragma once

#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

inline constexpr double kGradientTolerance = 1e-6;

struct GradientComparison {
  int j;       // optimised type or pair
  char param;  // 'd', 'r' or 'a'
  double analytic, numerical;
  double relative;  // |analytic - numerical| / max(|analytic|, |numerical|)
  bool agrees;
};

// Both gradients, one pass each, numerical with step h; the parameters are
// left as they were.
std::vector<GradientComparison> check_gradient(const Form& form, double h,
                                               Globe& g);

// Writes the comparison with a verdict line; returns whether all agree.
bool print_gradient_check(const std::vector<GradientComparison>& rows,
                          const std::vector<std::string>& labels, double h,
                          Log& log);

}  // namespace tarnel
