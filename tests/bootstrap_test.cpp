// Percentiles of sorted values, linear between the two nearest.
#include "fitting/bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarnel {
namespace {

TEST(Percentile, LinearBetweenTheTwoNearest) {
  const std::vector<double> v = {1, 2, 3, 4};
  struct Case {
    double p, want;
  };
  // Position p * 3 among the four values.
  const Case cases[] = {{0.0, 1.0},    {1.0, 4.0},   {0.5, 2.5},
                        {0.025, 1.075}, {0.975, 3.925}, {1.0 / 3, 2.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(percentile(v, c.p), c.want);
  EXPECT_EQ(percentile({5.0}, 0.975), 5.0);
  EXPECT_TRUE(std::isnan(percentile({}, 0.5)));
}

}  // namespace
}  // namespace tarnel
