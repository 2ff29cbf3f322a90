// Seconds per Jacobian evaluation of the least-squares fit beside seconds
// per analytic descent pass, on the data of the current directory, side by
// side in one run: least_squares_bench [ROUNDS] (run in a case folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/threads.h"
#include "driver/tarnel.h"
#include "fitting/descent.h"
#include "fitting/residuals.h"
#include "potentials/function.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  std::FILE* null = std::fopen("/dev/null", "w");
  tarnel::Record rec;
  tarnel::run(null, tarnel::RunRequest{}, rec);
  std::fclose(null);
  tarnel::Globe& g = rec.g;
  const tarnel::Form& form = *tarnel::find_form(rec.s.pottype);
  const std::size_t n = static_cast<std::size_t>(g.nmole);
  std::vector<double> res(n), rows(n * 3 * static_cast<std::size_t>(g.nopt));
  for (int threads : {1, tarnel::thread_count()}) {
    tarnel::set_thread_count(threads);
    std::vector<double> pass, jac;
    for (int k = 0; k < rounds; ++k) {
      using clock = std::chrono::steady_clock;
      const auto t0 = clock::now();
      tarnel::gradient(form, tarnel::Derivatives::analytic, 0, g);
      const auto t1 = clock::now();
      tarnel::residuals_and_rows(form, g, res, rows);
      const auto t2 = clock::now();
      pass.push_back(std::chrono::duration<double>(t1 - t0).count());
      jac.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf(
        "threads %d: descent pass %.3e s, Jacobian evaluation %.3e s, "
        "ratio %.2f (medians of %d)\n",
        threads, median(pass), median(jac), median(jac) / median(pass), rounds);
    tarnel::set_thread_count(0);
  }
  return 0;
}
