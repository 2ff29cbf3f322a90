// Percentile intervals of the fitted parameters by the bootstrap: whole
// curves drawn with replacement, the same number as the data hold, and
// the fit made again on each draw. The draws and the fits are the same for
// any thread count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fitting/fit_result.h"
#include "fitting/optimizers.h"
#include "fitting/problem.h"

namespace tarnel {

// The interval's share: from the 2.5th to the 97.5th percentile.
inline constexpr double kBootstrapLevel = 0.95;

struct BootstrapInterval {
  std::string name;  // "LABEL d"
  double low = 0, median = 0, high = 0;
};

struct Bootstrap {
  // The fits made to their end, in draw order up to the first that was not;
  // 0: none was asked for.
  int samples = 0;
  int asked = 0;    // the fits asked for
  std::uint64_t seed = 0;
  int curves = 0;
  int failed = 0;  // draws whose fit ended without finite parameters
  // A stop came before the last fit ended: the fits made are too few for
  // the intervals asked for, which are left empty.
  bool interrupted = false;
  std::vector<BootstrapInterval> intervals;
};

// The value at share p (0 to 1) of sorted values, linear between the two
// nearest: position p (n - 1).
double percentile(const std::vector<double>& sorted, double p);

// `samples` refits of `problem`'s points by `optimizer`, each from the
// parameters of `start` (the points and weights of problem.g) on a draw of
// the curves `groups` (per point, numbered from 0), drawn by the 64-bit
// Mersenne Twister seeded with `seed`. Stops early when problem.stop asks:
// the draws from the first whose fit it cut short (or kept from starting) on
// are not counted, and no interval is given.
Bootstrap bootstrap(const Optimizer& optimizer, const FitSettings& settings,
                    const Problem& problem, const Globe& start,
                    const std::vector<int>& groups, int samples,
                    std::uint64_t seed);

}  // namespace tarnel
