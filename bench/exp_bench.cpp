// Nanoseconds per exponential: the batch against the scalar library call,
// on arguments like those of the forms (-100..50), in batches of a given
// length. exp_bench [batch length...]; prints medians of 15 timings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "potentials/batch_exp.h"

namespace {

template <class F>
double median_ns(F f, std::size_t count) {
  std::vector<double> t;
  for (int rep = 0; rep < 15; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::nano> d =
        std::chrono::steady_clock::now() - start;
    t.push_back(d.count() / static_cast<double>(count));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> lengths = {8, 28, 64, 1024};
  if (argc > 1) {
    lengths.clear();
    for (int i = 1; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  constexpr std::size_t kCount = 1 << 20;
  std::vector<double> in(kCount), out(kCount);
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(-100.0, 50.0);
  for (double& x : in) x = u(gen);
  std::printf("implementation: %s (%s)\n", tarnel::exp_choice().implementation.c_str(),
              tarnel::exp_choice().reason.c_str());
  volatile double sink = 0;
  const double scalar = median_ns(
      [&] {
        for (std::size_t i = 0; i < kCount; ++i) out[i] = std::exp(in[i]);
        sink = sink + out[kCount / 2];
      },
      kCount);
  std::printf("%-22s %8s %10s %8s\n", "batch length", "ns/exp", "scalar", "ratio");
  for (std::size_t len : lengths) {
    const double batch = median_ns(
        [&] {
          for (std::size_t i = 0; i + len <= kCount; i += len) {
            tarnel::exp_batch(in.data() + i, out.data() + i, len);
          }
          sink = sink + out[kCount / 2];
        },
        kCount / len * len);
    std::printf("%-22zu %8.3f %10.3f %7.2fx\n", len, batch, scalar, scalar / batch);
  }
  for (const tarnel::ExpVariant& v : tarnel::exp_variants()) {
    if (!v.runs_here()) continue;
    const double ns = median_ns(
        [&] {
          v.apply(in.data(), out.data(), kCount);
          sink = sink + out[kCount / 2];
        },
        kCount);
    std::printf("variant %-14s %8.3f %10.3f %7.2fx\n", v.name, ns, scalar, scalar / ns);
  }
  return 0;
}
