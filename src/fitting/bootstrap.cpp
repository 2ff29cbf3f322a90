#include "fitting/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <random>

#include "core/freeformat.h"
#include "core/threads.h"
#include "fitting/folds.h"
#include "fitting/residuals.h"

namespace tarnel {

namespace {

constexpr const char* kParamNames[] = {"d", "r", "a"};

// A uniform number in [0, 1) from the top 53 bits, the same everywhere.
double unit(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1p-53;
}

// How often each curve is taken among `curves` draws.
std::vector<int> drawn_curves(int curves, std::mt19937_64& rng) {
  std::vector<int> per_curve(static_cast<std::size_t>(curves), 0);
  for (int n = 0; n < curves; ++n) {
    const int c = std::min(static_cast<int>(unit(rng) * curves), curves - 1);
    ++per_curve[static_cast<std::size_t>(c)];
  }
  return per_curve;
}

// How often each point is taken: its curve's count.
std::vector<int> point_copies(const std::vector<int>& groups,
                              const std::vector<int>& per_curve) {
  std::vector<int> copies;
  copies.reserve(groups.size());
  for (int g : groups) copies.push_back(per_curve[static_cast<std::size_t>(g)]);
  return copies;
}

}  // namespace

// For {1, 2, 4} and p = 0.25 the position is 0.5, halfway from 1 to 2, giving 1.5. At p = 1 both
// neighbours are the last value.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return std::nan("");
  const double at = p * static_cast<double>(sorted.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double t = at - static_cast<double>(below);
  return sorted[below] + t * (sorted[above] - sorted[below]);
}

Bootstrap bootstrap(const Optimizer& optimizer, const FitSettings& settings,
                    const Problem& problem, const Globe& start,
                    const std::vector<int>& groups, int samples,
                    std::uint64_t seed) {
  Bootstrap out;
  out.seed = seed;
  out.asked = samples;
  out.curves = group_count(groups);
  // The fitted parameters, and their values over the draws.
  struct Fitted {
    int j, p;
    std::vector<double> values;
  };
  std::vector<Fitted> fitted;
  for (int j = 1; j <= start.nopt; ++j) {
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !problem.form.has_shape) continue;
      if (problem.bound(j, p).fixed) continue;
      fitted.push_back({j, p, {}});
    }
  }
  // The draws first, in order, then their fits side by side on the
  // threads, each fit's passes on its own thread: every fit is the one a
  // single thread makes, whatever the number of threads.
  std::mt19937_64 rng(seed);
  std::vector<std::vector<int>> draws;
  for (int s = 0; s < samples && out.curves > 0; ++s) {
    draws.push_back(drawn_curves(out.curves, rng));
  }
  struct Outcome {
    bool done = false, finite = true;
    std::vector<double> values;
    std::exception_ptr fault;
  };
  std::vector<Outcome> outcomes(draws.size());
  for_each_task(static_cast<int>(draws.size()), [&](int k) {
    if (problem.stop && problem.stop()) return;
    Outcome& o = outcomes[static_cast<std::size_t>(k - 1)];
    try {
      Globe draw = training_points(
          start, point_copies(groups, draws[static_cast<std::size_t>(k - 1)]));
      const Problem again{problem.form, draw,         problem.labels,
                          problem.bounds, problem.stop, {}};
      Log aside(nullptr);
      const FitEnd end = optimizer.fit(again, settings, aside).end;
      for (const Fitted& f : fitted) {
        o.values.push_back(entry_parameter(draw, f.j, f.p));
        o.finite = o.finite && std::isfinite(o.values.back());
      }
      // A fit cut short by a stop is not counted.
      o.done = end != FitEnd::interrupted && !(problem.stop && problem.stop());
    } catch (...) {
      o.fault = std::current_exception();
    }
  });
  // In draw order: the first fault stops the run, a stop ends the count.
  for (Outcome& o : outcomes) {
    if (o.fault) std::rethrow_exception(o.fault);
    if (!o.done) {
      out.interrupted = true;
      break;
    }
    ++out.samples;
    if (!o.finite) {
      ++out.failed;
      continue;
    }
    for (std::size_t i = 0; i < fitted.size(); ++i) {
      fitted[i].values.push_back(o.values[i]);
    }
  }
  if (out.interrupted) return out;
  const double tail = (1.0 - kBootstrapLevel) / 2.0;
  for (Fitted& f : fitted) {
    std::sort(f.values.begin(), f.values.end());
    out.intervals.push_back(
        {problem.labels[static_cast<std::size_t>(f.j - 1)] + " " +
             kParamNames[f.p],
         percentile(f.values, tail), percentile(f.values, 0.5),
         percentile(f.values, 1.0 - tail)});
  }
  return out;
}

}  // namespace tarnel
