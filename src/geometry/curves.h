// Dissociation curves among the data points: runs of consecutive points of
// one complex along one coordinate, whose separation changes in one
// direction.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tarnel {

// The internal geometry of a point's two molecules: per molecule, the mean
// and the root-mean-square distance of its atoms from its centroid
// (angstrom). A rigid motion of either molecule, as along a dissociation
// curve, keeps all four; two complexes of the same atom names (two
// residue pairs cut from one protein) almost never share them.
using MoleculeShape = std::array<double, 4>;

// How far two shapes may differ and still be one complex: well above the
// rounding of coordinates written to five decimals or more, well below
// any change of conformation.
inline constexpr double kShapeTolerance = 1e-3;

// Per point, the number (0, 1, ...) of the curve it belongs to. A point
// continues the curve of the point before it when both have the same
// signature (the same atom names by molecule, in the same order), the same
// shape within kShapeTolerance (points without a shape, past the end of
// `shapes`, are not compared), and its separation moves on in the curve's
// direction: strictly up or strictly down, the direction set by the
// curve's first two points. Any other point (another signature or shape,
// an equal separation, a turn, a NaN) starts a new curve.
std::vector<int> curve_ids(const std::vector<std::size_t>& signatures,
                           const std::vector<double>& separations,
                           const std::vector<MoleculeShape>& shapes = {});

}  // namespace tarnel
