// The weighted residuals sqrt(w) (model - reference) of every data point
// and their derivatives with respect to the d, r and a of every optimised
// entry: directly in pair mode, through the combination rules otherwise.
#pragma once

#include <memory>
#include <span>

#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

// Parameter p of entry j (0: d, 1: r, 2: a) at its own column; column
// 3 (j - 1) + p of a Jacobian row.
double& entry_parameter(Globe& g, int j, int p);
double entry_parameter(const Globe& g, int j, int p);

// The residual of data point k; row (3 nopt long) receives its derivatives.
// Every index pair's derivative sums go in, an unlike pair's through the
// rules to both of its like pairs.
double residual_row(const Form& form, int k, const Globe& g,
                    std::span<double> row);

class RowRecipes;

// Rows in the wide layout: entry j's d, r and a at 4 (j - 1) with a fourth
// column spare, and four scratch columns at the end, so that a group's
// three sums enter a row as one vector. Column c of a row of 3 nopt is
// wide_column(c) there.
std::size_t wide_row_width(const Globe& g);  // 4 nopt + 4
constexpr std::size_t wide_column(std::size_t c) { return c / 3 * 4 + c % 3; }

// The residual and row of any point at the current parameters, with the
// rules' partials of the unlike pairs made once, on construction: for
// those who fold each row into sums of their own as it is made.
class ResidualRows {
 public:
  ResidualRows(const Form& form, const Globe& g);
  ~ResidualRows();
  // The residual of point k; row (3 nopt long) receives its derivatives.
  double operator()(int k, std::span<double> row) const;
  // The same for points first..last, residuals[n] and the rows (3 nopt
  // each, one after the other), with the exponentials of many points
  // taken in one batch: the same bits.
  void run(int first, int last, std::span<double> residuals,
           std::span<double> rows) const;
  // The same with wide rows, wide_row_width() apart; their spare and
  // scratch columns hold anything.
  void run_wide(int first, int last, std::span<double> residuals,
                std::span<double> rows) const;

 private:
  const Form& form_;
  const Globe& g_;
  std::unique_ptr<const RowRecipes> recipes_;
};

// Every point's residual and, unless `rows` is empty, its row (point k at
// 3 nopt (k - 1)), on the point-ordered threads: each point fills its own
// slots, so the result is the same for any thread count.
void residuals_and_rows(const Form& form, const Globe& g,
                        std::span<double> residuals, std::span<double> rows);

}  // namespace tarnel
