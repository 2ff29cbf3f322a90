// The batch exponential against the C library's exp, bit for bit: special
// values, every array length and lane position, a sample of the ranges the
// forms produce. (The group sums, which take their exponentials in
// batches, are checked in function_test.cpp.)
#include "potentials/batch_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarnel {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// The arguments where the batch and std::exp differ in any bit (at most a few).
std::vector<double> differences(const std::vector<double>& xs) {
  std::vector<double> got(xs.size());
  exp_batch(xs.data(), got.data(), xs.size());
  std::vector<double> bad;
  for (std::size_t i = 0; i < xs.size() && bad.size() < 5; ++i) {
    if (bits(got[i]) != bits(std::exp(xs[i]))) bad.push_back(xs[i]);
  }
  return bad;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(BatchExp, KnownValues) {
  // Exact or closed-form results, whichever implementation runs.
  const double xs[] = {
      0.0,     -0.0,    -kInf, kInf, 1000.0, -1000.0, -745.1332191019411,
      0x1p-60, -0x1p-60};
  double e[9];
  exp_batch(xs, e, 9);
  EXPECT_EQ(bits(e[0]), bits(1.0));
  EXPECT_EQ(bits(e[1]), bits(1.0));
  EXPECT_EQ(bits(e[2]), bits(0.0));
  EXPECT_EQ(e[3], kInf);
  EXPECT_EQ(e[4], kInf);
  EXPECT_EQ(bits(e[5]), bits(0.0));
  EXPECT_EQ(e[6], 0x1p-1074);  // the least subnormal
  EXPECT_EQ(e[7], 1.0);
  EXPECT_EQ(e[8], 1.0);
  const double nan = kNan;
  double en = 0;
  exp_batch(&nan, &en, 1);
  EXPECT_TRUE(std::isnan(en));
}

TEST(BatchExp, SpecialCasesAndBordersBitForBit) {
  std::vector<double> xs;
  const double borders[] = {0.0,
                            0x1p-54,
                            0x1p-1074,
                            0x1p-1022,
                            512.0,
                            1024.0,
                            709.782712893384,
                            708.3964185322641,
                            745.1332191019411,
                            744.44007192138122,
                            1e300,
                            std::numeric_limits<double>::max(),
                            kInf,
                            kNan};
  for (double b : borders) {
    for (double s : {b, -b}) {
      xs.push_back(s);
      xs.push_back(std::nextafter(s, kInf));
      xs.push_back(std::nextafter(s, -kInf));
    }
  }
  // The subnormal results and the way into them, densely.
  for (double x = -760.0; x < -700.0; x += 0.0137) xs.push_back(x);
  for (double x = 700.0; x < 720.0; x += 0.0137) xs.push_back(x);
  EXPECT_EQ(differences(xs), std::vector<double>{});
}

TEST(BatchExp, EveryLengthAndLaneInPlaceOrNot) {
  // A special value at each position of arrays of each length: the lanes
  // the library treats apart and the partly filled last vector.
  const double special[] = {0.0,   -0.0,   kInf,   -kInf,  kNan,
                            800.0, -800.0, -740.0, 0x1p-70};
  for (std::size_t n = 0; n <= 13; ++n) {
    for (double s : special) {
      for (std::size_t at = 0; at < n; ++at) {
        std::vector<double> xs(n);
        for (std::size_t i = 0; i < n; ++i)
          xs[i] = -3.25 * static_cast<double>(i) + 1.5;
        xs[at] = s;
        std::vector<double> out(n);
        exp_batch(xs.data(), out.data(), n);
        std::vector<double> same = xs;
        exp_batch(same);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(bits(out[i]), bits(std::exp(xs[i])))
              << n << " " << at << " " << s;
          ASSERT_EQ(bits(same[i]), bits(out[i])) << n << " " << at;
        }
      }
    }
  }
}

TEST(BatchExp, RangesOfTheFormsBitForBit) {
  std::vector<double> xs;
  std::mt19937_64 gen(20261224);
  std::uniform_real_distribution<double> forms(-100.0, 50.0), small(-1.0, 1.0),
      wide(-750.0, 712.0);
  for (int i = 0; i < 600000; ++i) xs.push_back(forms(gen));
  for (int i = 0; i < 100000; ++i) xs.push_back(small(gen));
  for (int i = 0; i < 100000; ++i) xs.push_back(wide(gen));
  for (int i = -200000; i <= 100000; ++i) xs.push_back(i * 5e-4);
  EXPECT_EQ(differences(xs), std::vector<double>{});
}

TEST(BatchExp, StartUpArgumentsCoverTheRanges) {
  const std::vector<double> xs = exp_check_arguments();
  EXPECT_GE(xs.size(), 100000u);
  int forms = 0, subnormal = 0, overflow = 0, nan = 0, minus_zero = 0;
  for (double x : xs) {
    if (x >= -100.0 && x <= 50.0) ++forms;
    if (x < -708.4 && x > -745.2) ++subnormal;
    if (x > 709.8) ++overflow;
    if (std::isnan(x)) ++nan;
    if (x == 0.0 && std::signbit(x)) ++minus_zero;
  }
  EXPECT_GE(forms, 100000);
  EXPECT_GT(subnormal, 10);
  EXPECT_GT(overflow, 10);
  EXPECT_GT(nan, 0);
  EXPECT_GT(minus_zero, 0);
}

TEST(BatchExp, ChoiceIsOneThatMatches) {
  const ExpChoice& c = exp_choice();
  EXPECT_FALSE(c.reason.empty());
  bool found = false;
  for (const ExpVariant& v : exp_variants()) {
    if (c.implementation != v.name) continue;
    found = true;
    ASSERT_TRUE(v.runs_here());
    const std::vector<double> xs = exp_check_arguments();
    std::vector<double> got(xs.size());
    v.apply(xs.data(), got.data(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      ASSERT_EQ(bits(got[i]), bits(std::exp(xs[i]))) << xs[i];
    }
  }
  EXPECT_TRUE(found) << c.implementation;
  // TARNEL_EXP_EXPECT names the implementation to choose when this CPU has
  // its instructions (the test list sets it where the library is known),
  // so that a batch that silently fell back to the scalar call is caught.
  const char* want = std::getenv("TARNEL_EXP_EXPECT");
  for (const ExpVariant& v : exp_variants()) {
    if (want != nullptr && v.name == std::string(want) && v.runs_here()) {
      EXPECT_EQ(c.implementation, want) << c.reason;
    }
  }
}

}  // namespace
}  // namespace tarnel
