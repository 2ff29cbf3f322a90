// The table of the least-squares fit's robust losses, as forms and
// optimisers have theirs: each row the name that --loss, the Python fit,
// the results file and the picture use, and the solver's loss function.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fitting/fit_result.h"

namespace ceres {
class LossFunction;
}

namespace tarnel {

struct LossRow {
  Loss loss;
  std::string_view name;
  // The solver's loss turning at `scale` (kJ/mol); null for the linear.
  std::unique_ptr<ceres::LossFunction> (*make)(double scale);
};

// Every loss; the first is the default.
std::span<const LossRow> losses();

// The loss named `name`, or null.
const LossRow* find_loss(std::string_view name);

// The row of `loss`.
const LossRow& loss_row(Loss loss);

// "linear, huber, soft_l1 or cauchy", the first marked "(default)" when
// `mark_default`.
std::string loss_names(bool mark_default = false);

}  // namespace tarnel
