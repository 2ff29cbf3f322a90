// The table of optimisers, as the forms have theirs: each row a name, a
// fit and a gradient check. A run calls the chosen row once for its fit
// and once per cross-validation fold; --optimizer and --help take their
// names from here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/freeformat.h"
#include "fitting/fit_result.h"
#include "fitting/problem.h"

namespace tarnel {

struct Optimizer {
  std::string_view name;  // as --optimizer takes it
  std::string_view help;  // what it does, for the usage text
  // The options of the command line it reads beyond the control file.
  std::span<const std::string_view> options;
  // Fits the problem in place; the log receives the closing message.
  FitResult (*fit)(const Problem& problem, const FitSettings& settings,
                   Log& log);
  // Compares the gradient the fit follows, analytic against numerical, at
  // the current parameters, writing the comparison to the log; returns
  // whether every component agrees.
  bool (*check_gradient)(const Problem& problem, const FitSettings& settings,
                         Log& log);
};

// Every optimiser; the first is the one a run uses without --optimizer.
std::span<const Optimizer> optimizers();

// The optimiser named `name`, or null.
const Optimizer* find_optimizer(std::string_view name);

// "descent or least-squares": the names for messages.
std::string optimizer_names();

}  // namespace tarnel
