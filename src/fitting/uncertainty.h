// The uncertainty of fitted parameters from the weighted Jacobian J at the
// optimum: sigma^2 (J^T W J)^-1 with sigma^2 = sum w r^2 / (n - p), the
// correlations, the condition number and the parameters in directions the
// data leave undetermined.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

struct Uncertainty {
  double sigma2 = 0;
  std::vector<double> standard_errors;  // NaN where undetermined
  std::vector<double> correlations;     // p x p, row by row
  double condition = 0;                 // infinite when singular
  std::vector<std::string> undetermined;
};

// rows: n x p row by row, already weighted by sqrt(w); residuals likewise.
// names[i] names parameter i.
Uncertainty uncertainty(const std::vector<double>& rows,
                        const std::vector<double>& residuals,
                        const std::vector<std::string>& names);

}  // namespace tarnel
