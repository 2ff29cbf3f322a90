// The curve rule: consecutive points of the same two molecules whose
// separation keeps moving in one direction form one curve.
#include "geometry/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarnel {
namespace {

struct Case {
  const char* what;
  std::vector<std::size_t> signatures;
  std::vector<double> separations;
  std::vector<int> curves;
};

TEST(CurveIds, FollowTheRule) {
  const double nan = std::nan("");
  const Case cases[] = {
      {"no points", {}, {}, {}},
      {"one point", {7}, {3.0}, {0}},
      {"growing", {7, 7, 7, 7}, {3.0, 3.2, 3.6, 5.0}, {0, 0, 0, 0}},
      {"shrinking", {7, 7, 7}, {5.0, 4.0, 3.5}, {0, 0, 0}},
      // A second scan of the same complex starts over at short range.
      {"growing, then growing again",
       {7, 7, 7, 7, 7, 7},
       {3.0, 3.5, 4.0, 3.0, 3.5, 4.0},
       {0, 0, 0, 1, 1, 1}},
      {"growing, then shrinking from further out",
       {7, 7, 7, 7, 7},
       {3.0, 3.5, 4.0, 3.9, 3.8},
       {0, 0, 0, 1, 1}},
      {"a repeated separation", {7, 7, 7}, {3.0, 3.0, 3.5}, {0, 1, 1}},
      // Other molecules (or the same atoms in another order: another
      // signature) start a curve even when the separation goes on growing.
      {"another signature", {7, 8, 8}, {3.0, 3.5, 4.0}, {0, 1, 1}},
      {"same atoms in another order, then back",
       {7, 9, 7},
       {3.0, 3.5, 4.0},
       {0, 1, 2}},
      {"two points, each its own curve", {1, 2}, {3.0, 3.5}, {0, 1}},
      {"a point without a separation",
       {7, 7, 7, 7},
       {3.0, nan, 3.5, 4.0},
       {0, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curve_ids(c.signatures, c.separations), c.curves) << c.what;
  }
}

// Two complexes of the same atom names (two residue pairs of one protein)
// differ in a molecule's shape; rounding of the coordinates does not.
TEST(CurveIds, ShapesPartComplexes) {
  const MoleculeShape leu154{1.5, 1.7, 1.6, 1.8}, thr190{1.5, 1.7, 1.4, 1.5};
  const MoleculeShape rounded{1.5 + 4e-4, 1.7 - 4e-4, 1.6, 1.8};
  EXPECT_EQ(curve_ids({7, 7, 7, 7}, {3.0, 3.5, 4.0, 4.5},
                      {leu154, leu154, thr190, thr190}),
            (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(curve_ids({7, 7, 7}, {3.0, 3.5, 4.0}, {leu154, rounded, leu154}),
            (std::vector<int>{0, 0, 0}));
  // Points past the shapes given are not compared.
  EXPECT_EQ(curve_ids({7, 7, 7}, {3.0, 3.5, 4.0}, {leu154}),
            (std::vector<int>{0, 0, 0}));
}

}  // namespace
}  // namespace tarnel
