/*
 * Numbers the runs of points that make up one curve, in a single pass where each point is compared
 * only with the one before it.
 */
#include "geometry/curves.h"

#include <algorithm>
#include <cmath>

namespace tarnel {

namespace {

bool same_shape(const MoleculeShape& a, const MoleculeShape& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Written as a negated <= so that a NaN counts as a difference.
    if (!(std::fabs(a[i] - b[i]) <= kShapeTolerance)) return false;
  }
  return true;
}

}  // namespace

std::vector<int> curve_ids(const std::vector<std::size_t>& signatures,
                           const std::vector<double>& separations,
                           const std::vector<MoleculeShape>& shapes) {
  const std::size_t n = std::min(signatures.size(), separations.size());
  std::vector<int> id(n);
  int curve = 0;
  int direction = 0;  // +1 growing, -1 shrinking, 0 one point so far
  for (std::size_t k = 1; k < n; ++k) {
    const double before = separations[k - 1], now = separations[k];
    const int step = now > before ? 1 : now < before ? -1 : 0;
    const bool shaped =
        k >= shapes.size() || same_shape(shapes[k], shapes[k - 1]);
    const bool continues = signatures[k] == signatures[k - 1] && shaped &&
                           step != 0 && (direction == 0 || step == direction);
    if (continues) {
      direction = step;
    } else {
      // Separations 3, 4, 5, 4, 3 of one complex give 0, 0, 0, 1, 1: the turn opens curve 1, and
      // the last point sets its direction.
      ++curve;
      direction = 0;
    }
    id[k] = curve;
  }
  return id;
}

}  // namespace tarnel
