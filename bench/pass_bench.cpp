// Nanoseconds per distance of the model energies and analytic derivative
// sums of every data point of the current directory's run, one point at a
// time (model_energy, each group's distances a batch of their own) beside
// runs of points sharing their batches (model_energies), interleaved in one
// run on one thread; it also checks that both give the same bits.
// pass_bench [ROUNDS] (run in a case folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/tarnel.h"
#include "potentials/function.h"
#include "potentials/model.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnel;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::FILE* null = std::fopen("/dev/null", "w");
  Record rec;
  run(null, RunRequest{}, rec);
  std::fclose(null);
  const Globe& g = rec.g;
  const Form& form = *find_form(rec.s.pottype);
  const std::size_t n = static_cast<std::size_t>(g.nmole);
  const std::size_t nopt = static_cast<std::size_t>(std::max(g.nopt, 0));
  std::vector<double> e1(n), e2(n);
  std::vector<DerivativeSums> s1(n * nopt), s2(n * nopt);
  const auto per_point = [&] {
    for (int k = 1; k <= g.nmole; ++k) {
      const std::size_t at = static_cast<std::size_t>(k - 1);
      const std::span<DerivativeSums> own(s1.data() + at * nopt, nopt);
      std::fill(own.begin(), own.end(), DerivativeSums{});
      e1[at] = model_energy(form, k, g, Derivatives::analytic, own);
    }
  };
  const auto batched = [&] {
    model_energies(form, 1, g.nmole, g, Derivatives::analytic, e2.data(),
                   s2.data());
  };
  std::vector<double> t1, t2;
  using clock = std::chrono::steady_clock;
  for (int r = 0; r < rounds; ++r) {
    const auto a = clock::now();
    per_point();
    const auto b = clock::now();
    batched();
    const auto c = clock::now();
    t1.push_back(std::chrono::duration<double>(b - a).count());
    t2.push_back(std::chrono::duration<double>(c - b).count());
  }
  const bool same =
      std::memcmp(e1.data(), e2.data(), n * sizeof(double)) == 0 &&
      std::memcmp(s1.data(), s2.data(), s1.size() * sizeof(DerivativeSums)) ==
          0;
  const double distances = static_cast<double>(g.pairs.distance_count());
  std::printf(
      "%s, %zu points, %.1f distances each: per point %.2f ns/distance, "
      "batched across points %.2f ns/distance, %.2fx, same bits: %s "
      "(medians of %d)\n",
      form.name.data(), n, distances / static_cast<double>(n),
      median(t1) / distances * 1e9, median(t2) / distances * 1e9,
      median(t1) / median(t2), same ? "yes" : "NO", rounds);
  return same ? 0 : 1;
}
