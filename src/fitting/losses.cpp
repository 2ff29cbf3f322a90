/*
 * One constant table pairs each loss with its name and a factory for the solver's object, and the
 * lookups and the list of names all read it.
 */
#include "fitting/losses.h"

#include <ceres/ceres.h>

#include <array>

namespace tarnel {

namespace {

template <class L>
std::unique_ptr<ceres::LossFunction> make(double scale) {
  return std::make_unique<L>(scale);
}

// The order matters: the first row is both the default and the fallback of loss_row. Its factory
// is null, so test before calling.
const std::array<LossRow, 4> kLosses = {{
    {Loss::linear, "linear", nullptr},
    {Loss::huber, "huber", make<ceres::HuberLoss>},
    {Loss::soft_l1, "soft_l1", make<ceres::SoftLOneLoss>},
    {Loss::cauchy, "cauchy", make<ceres::CauchyLoss>},
}};

}  // namespace

std::span<const LossRow> losses() { return kLosses; }

const LossRow* find_loss(std::string_view name) {
  for (const LossRow& row : kLosses) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const LossRow& loss_row(Loss loss) {
  for (const LossRow& row : kLosses) {
    if (row.loss == loss) return row;
  }
  return kLosses.front();
}

std::string loss_names(bool mark_default) {
  std::string out;
  for (std::size_t i = 0; i < kLosses.size(); ++i) {
    // With four rows, i = 1 and 2 put a comma first, i = 3 " or ".
    if (i > 0) out += i + 1 == kLosses.size() ? " or " : ", ";
    out += kLosses[i].name;
    if (i == 0 && mark_default) out += " (default)";
  }
  return out;
}

}  // namespace tarnel
