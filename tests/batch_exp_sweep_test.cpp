// The batch exponential against std::exp, bit for bit, on TARNEL_EXP_SWEEP
// arguments (default 10^7): the exponents of the forms (-100..50) most of
// all, then all of the library's range and the neighbourhood of 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "potentials/batch_exp.h"

namespace tarnel {
namespace {

std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

std::uint64_t sweep_count() {
  if (const char* env = std::getenv("TARNEL_EXP_SWEEP")) {
    const unsigned long long n = std::strtoull(env, nullptr, 10);
    if (n > 0) return n;
  }
  return 10000000;
}

TEST(BatchExpSweep, EqualsStdExpEverywhere) {
  const std::uint64_t count = sweep_count();
  constexpr std::size_t kChunk = 4096;
  std::vector<double> xs(kChunk), got(kChunk);
  std::uint64_t state = 0x243f6a8885a308d3ull, differ = 0, done = 0;
  double first = 0;
  const auto start = std::chrono::steady_clock::now();
  while (done < count) {
    const std::size_t n = count - done < kChunk ? count - done : kChunk;
    for (std::size_t i = 0; i < n; ++i) {
      // splitmix64: 8 in 10 arguments from -100..50, 1 from the whole
      // finite range of results, 1 from -2^-20..2^-20 times a power of 2.
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      z = z ^ (z >> 31);
      const double u = static_cast<double>(z >> 11) * 0x1p-53;
      const unsigned pick = static_cast<unsigned>(z & 15u);
      if (pick < 13) {
        xs[i] = -100.0 + 150.0 * u;
      } else if (pick < 15) {
        xs[i] = -746.0 + 1456.0 * u;
      } else {
        xs[i] = std::ldexp(u - 0.5, -static_cast<int>((z >> 4) & 63u));
      }
    }
    exp_batch(xs.data(), got.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      if (bits(got[i]) != bits(std::exp(xs[i]))) {
        if (differ++ == 0) first = xs[i];
      }
    }
    done += n;
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  std::printf("%llu arguments, %llu differ, %.1f s, implementation %s\n",
              static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(differ), took.count(),
              exp_choice().implementation.c_str());
  EXPECT_EQ(differ, 0u) << "first at " << first;
}

}  // namespace
}  // namespace tarnel
