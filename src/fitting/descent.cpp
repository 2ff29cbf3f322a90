#include "fitting/descent.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/threads.h"
#include "potentials/model.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

namespace {

// Points whose gradient terms are held at once between two reductions.
constexpr int kBlock = 65536;

void closing_message(Log& log, const char* text) {
  log.empty();
  log.line(LogLine().text(text));
  log.empty();
}

// Records the first update after which an own entry is not finite; the
// fit goes on as before, so the log is that of any run.
void note_divergence(const Globe& g, int update, FitResult& result) {
  for (int j = 1; j <= g.nopt; ++j) {
    const int c = own_column(g, j);
    const std::pair<char, double> values[] = {
        {'d', g.d(j, c)}, {'r', g.r(j, c)}, {'a', g.a(j, c)}};
    for (const auto& [which, v] : values) {
      if (!std::isfinite(v)) {
        result.diverged_update = update;
        result.diverged_entry = j;
        result.diverged_parameter = which;
        return;
      }
    }
  }
}

}  // namespace

double gradient(const Form& form, Derivatives how, double h, Globe& g) {
  const int nopt = std::max(g.nopt, 0);
  for (int j = 1; j <= nopt; ++j) g.gd(j) = g.gr(j) = g.ga(j) = 0.0;
  std::vector<DerivativeSums> terms(
      static_cast<std::size_t>(std::min(g.nmole, kBlock)) * nopt);
  std::vector<double> energies(
      static_cast<std::size_t>(std::min(g.nmole, kBlock)));
  double objective = 0.0;
  for (int first = 1; first <= g.nmole; first += kBlock) {
    const int count = std::min(kBlock, g.nmole - first + 1);
    // Each point's sums, then its terms (fd (f - e)) w, in parallel.
    for_each_point(count, [&](int n) {
      const int k = first + n - 1;
      const std::span<DerivativeSums> sums(
          terms.data() + static_cast<std::size_t>(n - 1) * nopt, nopt);
      std::fill(sums.begin(), sums.end(), DerivativeSums{});
      const double f = model_energy(form, k, g, how, sums, h);
      energies[static_cast<std::size_t>(n - 1)] = f;
      const double residual = f - g.e(k);
      for (DerivativeSums& s : sums) {
        s = {(s.fd * residual) * g.w(k), (s.fr * residual) * g.w(k),
             (s.fa * residual) * g.w(k)};
      }
    });
    // Added up in point order, whatever the number of threads.
    for (int n = 1; n <= count; ++n) {
      const DerivativeSums* t =
          terms.data() + static_cast<std::size_t>(n - 1) * nopt;
      for (int j = 1; j <= nopt; ++j) {
        g.gd(j) = t[j - 1].fd + g.gd(j);
        g.gr(j) = t[j - 1].fr + g.gr(j);
        g.ga(j) = t[j - 1].fa + g.ga(j);
      }
    }
    for (int n = 1; n <= count; ++n) {
      const int k = first + n - 1;
      const double residual =
          energies[static_cast<std::size_t>(n - 1)] - g.e(k);
      objective = objective + g.w(k) * (residual * residual);
    }
  }
  const double points = static_cast<double>(static_cast<float>(g.nmole));
  for (int j = 1; j <= nopt; ++j) {
    g.gd(j) = g.gd(j) / points;
    g.gr(j) = g.gr(j) / points;
    g.ga(j) = g.ga(j) / points;
  }
  return objective / (2.0 * points);
}

double gradient_norm(const Globe& g) {
  double norm2 = 0.0;
  for (int j = 1; j <= g.nopt; ++j) {
    norm2 = norm2 + g.gd(j) * g.gd(j);
    norm2 = norm2 + g.gr(j) * g.gr(j);
    norm2 = norm2 + g.ga(j) * g.ga(j);
  }
  return std::sqrt(norm2);
}

FitResult descend(const Form& form, const FitSettings& fit, Globe& g, Log& log,
                  const PassObserver& observe) {
  FitResult result;
  result.initial_step = fit.step;
  result.growth_every = growth_every(fit.maxstep);
  double step = fit.step;
  int& nitera = result.updates;
  for (;;) {
    const double objective = gradient(form, fit.how, fit.h, g);
    result.norm = gradient_norm(g);
    const PassReport pass{nitera, result.norm, objective};
    result.passes.push_back(pass);
    if (observe) observe(pass);
    if (result.norm <= fit.conver) {
      closing_message(log, "The optimization was normally finished");
      result.end = FitEnd::converged;
      break;
    }
    if (fit.stop && fit.stop()) {
      result.end = FitEnd::interrupted;
      break;
    }
    for (int j = 1; j <= g.nopt; ++j) {
      const int c = own_column(g, j);
      g.d(j, c) = g.d(j, c) - step * g.gd(j);
      g.r(j, c) = g.r(j, c) - step * g.gr(j);
      g.a(j, c) = g.a(j, c) - step * g.ga(j);
    }
    if (g.ifcombrul) refresh_unlike_pairs(g);
    ++nitera;
    if (result.diverged_update == 0) note_divergence(g, nitera, result);
    // The step grows by 1.5 every q = maxstep/10 updates; the limit is
    // tested only at counts where it does not grow. With q = 0 (fewer than
    // ten steps) it never grows.
    const int q = result.growth_every;
    if (q != 0 && nitera % q == 0) {
      step = 1.5 * step;
    } else if (nitera >= fit.maxstep) {
      closing_message(log,
                      "The maximum number of iteration steps has been reached, "
                      "the cycle will be ended, you should change input "
                      "information");
      result.end = FitEnd::step_limit;
      break;
    }
  }
  result.final_step = step;
  if (result.end == FitEnd::step_limit && result.diverged_update != 0) {
    result.end = FitEnd::diverged;
  }
  return result;
}

FitResult numgrad(const Form& form, const FitSettings& fit, Globe& g, Log& log,
                  const PassObserver& observe) {
  FitSettings numerical = fit;
  numerical.how = Derivatives::numerical;
  return descend(form, numerical, g, log, observe);
}

FitResult analgrad(const Form& form, const FitSettings& fit, Globe& g,
                   Log& log, const PassObserver& observe) {
  FitSettings analytic = fit;
  analytic.how = Derivatives::analytic;
  return descend(form, analytic, g, log, observe);
}

}  // namespace tarnel
