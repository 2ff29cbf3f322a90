// Seconds per Jacobian evaluation and per least-squares pass (J^T J and
// J^T r) beside seconds per analytic descent pass, and a whole
// least-squares fit (default priors) per iteration, on the data of the
// current directory, side by side in one run: least_squares_bench [ROUNDS]
// [FITS] (run in a case folder; a fit in each of the first FITS rounds,
// default 5). Ratios are medians of each round's ratio, so that the
// machine's drift between rounds cancels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "core/threads.h"
#include "driver/tarnel.h"
#include "fitting/descent.h"
#include "fitting/least_squares.h"
#include "fitting/normal_equations.h"
#include "fitting/residuals.h"
#include "potentials/function.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The fits cut short after this many iterations.
constexpr int kShort = 5, kLong = 25;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  const int fits = argc > 2 ? std::atoi(argv[2]) : 5;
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
    std::vector<int> columns;
    for (int c = 0; c < 3 * g.nopt; ++c) {
      if (c % 3 != 2 || form.has_shape) columns.push_back(c);
    }
    std::vector<double> pass, jac, normal, fit_times;
    std::vector<double> margin_times;
    // Per round.
    std::vector<double> jac_ratio, normal_ratio, fit_ratio, margin_ratio;
    int iterations = 0, passes = 0;
    std::string reason;
    std::vector<std::string> labels;
    for (int j = 1; j <= g.nopt; ++j) labels.push_back(std::to_string(j));
    for (int k = 0; k < rounds; ++k) {
      using clock = std::chrono::steady_clock;
      const auto t0 = clock::now();
      tarnel::gradient(form, tarnel::Derivatives::analytic, 0, g);
      const auto t1 = clock::now();
      tarnel::residuals_and_rows(form, g, res, rows);
      const auto t2 = clock::now();
      tarnel::normal_equations(form, g, columns, nullptr, true);
      const auto t3 = clock::now();
      pass.push_back(std::chrono::duration<double>(t1 - t0).count());
      jac.push_back(std::chrono::duration<double>(t2 - t1).count());
      normal.push_back(std::chrono::duration<double>(t3 - t2).count());
      jac_ratio.push_back(jac.back() / pass.back());
      normal_ratio.push_back(normal.back() / pass.back());
      // In the first rounds, a whole fit (default priors) from the table's
      // start, per iteration, between the passes.
      if (k < fits) {
        // One fit (default priors) from the table's start to its end, and
        // two cut short after kShort and kLong iterations: their difference
        // is what the iterations between cost, without the fit's fixed
        // work (the start, the energies before and after, the account).
        const auto fit = [&](int max_iterations, int& done, int& evaluated) {
          tarnel::Globe start = g;
          tarnel::FitSettings settings;
          settings.ls.prior = true;
          settings.ls.max_iterations = max_iterations;
          std::FILE* sink = std::fopen("/dev/null", "w");
          const auto t4 = clock::now();
          {
            // The log is flushed as it goes out of scope, before the close.
            tarnel::Log log(sink);
            const tarnel::FitResult r = tarnel::least_squares(
                {form, start, labels, {}, {}, {}}, settings, log);
            done = r.updates;
            evaluated =
                std::get<tarnel::LeastSquaresDetails>(r.details).evaluations;
            if (max_iterations == 0) reason = r.reason;
          }
          const auto t5 = clock::now();
          std::fclose(sink);
          return std::chrono::duration<double>(t5 - t4).count();
        };
        int short_done = 0, long_done = 0, unused = 0;
        const double whole = fit(0, iterations, passes);
        const double cut_short = fit(kShort, short_done, unused);
        const double cut_long = fit(kLong, long_done, unused);
        fit_times.push_back(whole / std::max(iterations, 1));
        margin_times.push_back((cut_long - cut_short) /
                               std::max(long_done - short_done, 1));
        // Against the passes on either side of the fits.
        const auto t6 = clock::now();
        tarnel::gradient(form, tarnel::Derivatives::analytic, 0, g);
        const auto t7 = clock::now();
        const double around =
            0.5 * (pass.back() + std::chrono::duration<double>(t7 - t6).count());
        fit_ratio.push_back(fit_times.back() / around);
        margin_ratio.push_back(margin_times.back() / around);
      }
    }
    std::printf(
        "threads %d: descent pass %.3e s, Jacobian rows %.3e s (%.2fx), "
        "least-squares pass (J^T J, J^T r) %.3e s (%.2fx) (medians of %d)\n",
        threads, median(pass), median(jac), median(jac_ratio), median(normal),
        median(normal_ratio), rounds);
    std::printf(
        "threads %d: least-squares fit %.3e s per iteration (%.2fx the "
        "descent pass; %d iterations, %d passes, %s; median of %zu fits)\n",
        threads, median(fit_times), median(fit_ratio),
        iterations, passes, reason.c_str(), fit_times.size());
    std::printf(
        "threads %d: least-squares iterations %d to %d: %.3e s each (%.2fx "
        "the descent pass; median of %zu)\n",
        threads, kShort, kLong, median(margin_times), median(margin_ratio),
        margin_times.size());
    tarnel::set_thread_count(0);
  }
  return 0;
}
