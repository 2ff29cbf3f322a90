// The folds of a cross-validation: whole dissociation curves (see
// geometry/curves.h) dealt to the folds in turn, so that a curve is never
// split and the split is the same on every run; and the state a fold's fit
// works on, which holds its training points and nothing else.
#pragma once

#include <cstddef>
#include <vector>

#include "core/globe.h"
#include "geometry/curves.h"

namespace tarnel {

// Per point, its group: the curve it belongs to, numbered 0, 1, ... in
// order over all sets. A curve never runs across the border of two sets
// (`set` per point, non-decreasing); a point in no longer curve is a
// curve of its own. `shapes` as curve_ids takes them.
std::vector<int> point_groups(const std::vector<std::size_t>& signatures,
                              const std::vector<double>& separations,
                              const std::vector<int>& set,
                              const std::vector<MoleculeShape>& shapes = {});

// Per point, its fold 0..k-1: group g goes to fold g mod k (the groups in
// order, dealt round-robin). Needs 2 <= k <= the number of groups.
std::vector<int> point_folds(const std::vector<int>& groups, int k);

// The number of groups: one more than the largest, 0 without points.
int group_count(const std::vector<int>& groups);

// The points k of g (0-based) with take[k], in order, as a state of their
// own: their energies, weights and distances, g's sizes and parameters. A
// fit of it is the fit of a run that read those points alone.
Globe training_points(const Globe& g, const std::vector<bool>& take);
// The same with point k taken copies[k] times over (a bootstrap draw).
Globe training_points(const Globe& g, const std::vector<int>& copies);

}  // namespace tarnel
