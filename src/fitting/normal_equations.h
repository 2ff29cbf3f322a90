// The sums a least-squares iteration needs, made in one pass over the
// points on the point-ordered threads without keeping any point's row:
// J^T J and J^T r over the free columns with the robust loss's correction
// applied to each point, the loss's sum, the data's sum of squares and the
// linear gradient over every entry's columns. The points are summed in
// fixed blocks, each block in point order and the blocks in order, so the
// sums are the same bits for any thread count.
#pragma once

#include <span>
#include <vector>

#include "core/globe.h"
#include "potentials/function.h"

namespace ceres {
class LossFunction;
}

namespace tarnel {

struct NormalEquations {
  int m = 0;                 // free columns
  std::vector<double> jtj;   // m x m, row by row, symmetric
  std::vector<double> jtr;   // m: sum of the corrected J^T r
  std::vector<double> full;  // 3 nopt: sum r J over every column (linear)
  double losses = 0;         // sum rho(r^2); sum r^2 without a loss
  double squares = 0;        // sum r^2, the data's
  bool finite = true;        // every residual and row finite
};

// columns: the free parameters' columns of a full row (3 (j - 1) + p);
// loss: null for the linear loss. Without `jacobian` only the residual
// sums are made (jtj, jtr and full stay zero).
NormalEquations normal_equations(const Form& form, const Globe& g,
                                 std::span<const int> columns,
                                 const ceres::LossFunction* loss,
                                 bool jacobian);

}  // namespace tarnel
