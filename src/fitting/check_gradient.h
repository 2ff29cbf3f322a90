// Compares the analytic gradient of the fit's objective with the numerical
// one at the current parameters, for every optimised entry and parameter.
#pragma once

#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "fitting/fit_result.h"
#include "fitting/problem.h"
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

// The descent's check: its derivative sums, analytic against numerical
// with the control file's step (1e-4 with analytic derivatives), written
// to the log; returns whether all agree.
bool check_descent_gradient(const Problem& problem, const FitSettings& fit,
                            Log& log);

// The least-squares check: the gradient of the objective from the
// residuals' Jacobian against central differences of the objective itself,
// through the rules in combination-rule mode; returns whether all agree.
bool check_objective_gradient(const Problem& problem, const FitSettings& fit,
                              Log& log);

}  // namespace tarnel
