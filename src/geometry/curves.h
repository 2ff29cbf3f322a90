// Dissociation curves among the data points: runs of consecutive points of
// the same two molecules whose separation changes in one direction.
#pragma once

#include <cstddef>
#include <vector>

namespace tarnel {

// Per point, the number (0, 1, ...) of the curve it belongs to. A point
// continues the curve of the point before it when both have the same
// signature (the same atom names by molecule, in the same order) and its
// separation moves on in the curve's direction: strictly up or strictly
// down, the direction set by the curve's first two points. Any other point
// (another signature, an equal separation, a turn, a NaN) starts a new curve.
std::vector<int> curve_ids(const std::vector<std::size_t>& signatures,
                           const std::vector<double>& separations);

}  // namespace tarnel
