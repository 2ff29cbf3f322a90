// The pair table's shapes: each layout of groups filed once, under one
// number however it is reached.
#include "core/pair_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel {
namespace {

using Groups = std::vector<PairTable::Group>;

TEST(PairTable, EachShapeOnceUnderOneNumber) {
  const Groups a = {{1, 1, 0, 2}, {1, 2, 2, 3}};
  const Groups b = {{1, 1, 0, 2}, {1, 2, 2, 4}};  // one count more
  const Groups c = {{1, 2, 0, 2}, {1, 1, 2, 3}};  // the pairs swapped
  PairTable table;
  EXPECT_EQ(table.find_shape(a), PairTable::kNoShape);
  EXPECT_EQ(table.shape_count(), 0u);  // looking files nothing
  const std::uint32_t sa = table.shape_of(a);
  const std::uint32_t sb = table.shape_of(b);
  // After another, the first again: not a new shape.
  EXPECT_EQ(table.shape_of(a), sa);
  EXPECT_EQ(table.shape_of(a), sa);
  EXPECT_EQ(table.shape_of(b), sb);
  const std::uint32_t sc = table.shape_of(c);
  EXPECT_EQ(table.shape_count(), 3u);
  EXPECT_NE(sa, sb);
  EXPECT_NE(sa, sc);
  EXPECT_EQ(table.find_shape(a), sa);
  EXPECT_EQ(table.find_shape(b), sb);
  EXPECT_EQ(table.find_shape(c), sc);

  // Points placed by shape and start give their groups back.
  const std::vector<std::uint32_t> shapes = {sa, sc, sa};
  const std::vector<std::size_t> starts = {0, 5, 10};
  table.append_points(shapes, starts, 15);
  for (int d = 0; d < 15; ++d) table.distances_to_fill()[d] = d;
  ASSERT_EQ(table.point_count(), 3u);
  const auto second = table.distances(2, 1, 1);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], 7.0);
  const auto third = table.distances(3, 1, 2);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[0], 12.0);
  EXPECT_TRUE(table.distances(1, 2, 2).empty());
}

}  // namespace
}  // namespace tarnel
