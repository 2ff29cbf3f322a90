/*
 * Numbers the curves in one pass, comparing each point with its predecessor.
 */
#include "geometry/curves.h"

#include <algorithm>

namespace tarnel {

std::vector<int> curve_ids(const std::vector<std::size_t>& signatures,
                           const std::vector<double>& separations) {
  const std::size_t n = std::min(signatures.size(), separations.size());
  std::vector<int> id(n);
  int curve = 0;
  int direction = 0;  // +1 growing, -1 shrinking, 0 one point so far
  for (std::size_t k = 1; k < n; ++k) {
    const double before = separations[k - 1], now = separations[k];
    // A NaN fails both comparisons and gives 0, like equal separations.
    const int step = now > before ? 1 : now < before ? -1 : 0;
    const bool continues = signatures[k] == signatures[k - 1] && step != 0 &&
                           (direction == 0 || step == direction);
    if (continues) {
      direction = step;
    } else {
      // The turning point itself opens the new curve: with equal signatures, separations 3, 4, 5,
      // 4, 3 give 0, 0, 0, 1, 1.
      ++curve;
      direction = 0;
    }
    id[k] = curve;
  }
  return id;
}

}  // namespace tarnel
