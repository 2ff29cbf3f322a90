/*
 * Keeps the optimisers in one constant table that both the lookup by name and the list of names
 * walk in row order, so a new row reaches both once the array's size is raised with it.
 */
#include "fitting/optimizers.h"

#include <array>

#include "fitting/check_gradient.h"
#include "fitting/descent.h"
#include "fitting/least_squares.h"

namespace tarnel {

namespace {

constexpr std::array<std::string_view, 7> kLeastSquaresOptions = {
    "--bounds", "--loss",  "--loss-scale",    "--starts",
    "--seed",   "--prior", "--max-iterations"};

// One row per optimiser; a new one is a fit, a check and a row here.
constexpr std::array<Optimizer, 2> kOptimizers = {{
    {"descent",
     "steepest descent with the control file's step, growth and "
     "convergence limit (the default)",
     {},
     descend,
     check_descent_gradient},
    {"least-squares",
     "bounded trust-region least squares with robust losses and several "
     "starts",
     kLeastSquaresOptions,
     least_squares,
     check_objective_gradient},
}};

}  // namespace

std::span<const Optimizer> optimizers() { return kOptimizers; }

// Matches the whole name, case included; the pointer refers to the static table, so it stays valid
// and is not the caller's to free.
const Optimizer* find_optimizer(std::string_view name) {
  for (const Optimizer& o : kOptimizers) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

std::string optimizer_names() {
  std::string out;
  for (std::size_t i = 0; i < kOptimizers.size(); ++i) {
    // The last name takes " or ", earlier ones a comma: three rows would read "a, b or c".
    if (i > 0) out += i + 1 == kOptimizers.size() ? " or " : ", ";
    out += kOptimizers[i].name;
  }
  return out;
}

}  // namespace tarnel
