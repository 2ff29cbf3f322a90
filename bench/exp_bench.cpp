// Nanoseconds per exponential: the batch against the scalar library call,
// on arguments like those of the forms (-100..50), in batches of a given
// length. exp_bench [batch length...]; both timed alternately, medians.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "potentials/batch_exp.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times f() and g() alternately, 21 times each, so that both see the same
// load on the machine: medians of ns per exponential of each, and the
// median of the ratios.
template <class F, class G>
void side_by_side(const char* what, F f, std::size_t nf, G g, std::size_t ng) {
  std::vector<double> tf, tg, ratio;
  const auto time = [](auto h, std::size_t count) {
    const auto start = std::chrono::steady_clock::now();
    h();
    const std::chrono::duration<double, std::nano> d =
        std::chrono::steady_clock::now() - start;
    return d.count() / static_cast<double>(count);
  };
  for (int rep = 0; rep < 21; ++rep) {
    tf.push_back(time(f, nf));
    tg.push_back(time(g, ng));
    ratio.push_back(tf.back() / tg.back());
  }
  std::printf("%-24s %10.3f %10.3f %8.2fx\n", what, median(tf), median(tg),
              median(ratio));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> lengths = {8, 28, 64, 1024};
  if (argc > 1) {
    lengths.clear();
    for (int i = 1; i < argc; ++i)
      lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  constexpr std::size_t kCount = 1 << 20;
  std::vector<double> in(kCount), out(kCount);
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(-100.0, 50.0);
  for (double& x : in) x = u(gen);
  std::printf("implementation: %s (%s)\n",
              tarnel::exp_choice().implementation.c_str(),
              tarnel::exp_choice().reason.c_str());
  volatile double sink = 0;
  const auto scalar = [&] {
    for (std::size_t i = 0; i < kCount; ++i) out[i] = std::exp(in[i]);
    sink = sink + out[kCount / 2];
  };
  std::printf("%-24s %10s %10s %9s\n", "batch of", "scalar ns", "batch ns",
              "speed-up");
  for (std::size_t len : lengths) {
    const std::string what = "length " + std::to_string(len);
    side_by_side(
        what.c_str(), scalar, kCount,
        [&] {
          for (std::size_t i = 0; i + len <= kCount; i += len) {
            tarnel::exp_batch(in.data() + i, out.data() + i, len);
          }
          sink = sink + out[kCount / 2];
        },
        kCount / len * len);
  }
  for (const tarnel::ExpVariant& v : tarnel::exp_variants()) {
    if (!v.runs_here()) continue;
    const std::string what = std::string("variant ") + v.name;
    side_by_side(
        what.c_str(), scalar, kCount,
        [&] {
          v.apply(in.data(), out.data(), kCount);
          sink = sink + out[kCount / 2];
        },
        kCount);
  }
  return 0;
}
