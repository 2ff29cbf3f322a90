// The fold rule of --cross-validate: whole curves, dealt in turn.
#include "fitting/folds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tarnel {
namespace {

// Three curves in set 0 (the second a single point: another signature),
// and in set 1 a curve that would continue set 0's last one were it not
// across the border, then one more.
TEST(Folds, GroupsAreCurvesThatNeverCrossASet) {
  const std::vector<std::size_t> sig = {1, 1, 1, 2, 1, 1, 1, 1, 3, 3};
  const std::vector<double> sep = {3, 4, 5, 3, 3, 4, 5, 6, 2, 1};
  const std::vector<int> set = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(point_groups(sig, sep, set),
            (std::vector<int>{0, 0, 0, 1, 2, 2, 3, 3, 4, 4}));
  // Without set borders the curve 3..6 runs on.
  EXPECT_EQ(point_groups(sig, sep, {}),
            (std::vector<int>{0, 0, 0, 1, 2, 2, 2, 2, 3, 3}));
  EXPECT_EQ(group_count({0, 0, 1, 2, 2}), 3);
  EXPECT_EQ(group_count({}), 0);
}

// A NaN separation ends a curve: the point is a group of its own.
TEST(Folds, PointInNoCurveIsItsOwnGroup) {
  const std::vector<std::size_t> sig = {1, 1, 1, 1};
  const std::vector<double> sep = {3, NAN, 4, 5};
  EXPECT_EQ(point_groups(sig, sep, {0, 0, 0, 0}),
            (std::vector<int>{0, 1, 2, 2}));
}

// Group g goes to fold g mod k: every point once, a curve in one fold.
TEST(Folds, CurvesDealtRoundRobin) {
  const std::vector<int> groups = {0, 0, 1, 2, 2, 2, 3, 4, 4};
  EXPECT_EQ(point_folds(groups, 2),
            (std::vector<int>{0, 0, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(point_folds(groups, 5),
            (std::vector<int>{0, 0, 1, 2, 2, 2, 3, 4, 4}));
  EXPECT_EQ(point_folds(groups, 3),
            (std::vector<int>{0, 0, 1, 2, 2, 2, 0, 1, 1}));
}

}  // namespace
}  // namespace tarnel
