#include "fitting/descent.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/threads.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

// Points whose gradient terms are held at once between two reductions.
constexpr int kBlock = 65536;

void closing_message(Log& log, const char* text) {
  log.empty();
  log.line(LogLine().text(text));
  log.empty();
}

}  // namespace

double gradient(const Form& form, Derivatives how, Globe& g) {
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
      const double f = model_energy(form, k, g, how, sums);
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
    g.f = energies[static_cast<std::size_t>(count - 1)];
  }
  const double points = static_cast<double>(static_cast<float>(g.nmole));
  for (int j = 1; j <= nopt; ++j) {
    g.gd(j) = g.gd(j) / points;
    g.gr(j) = g.gr(j) / points;
    g.ga(j) = g.ga(j) / points;
  }
  return objective / (2.0 * points);
}

namespace {

int descend(const Form& form, Derivatives how, int maxstep, Globe& g, Log& log,
            const PassObserver& observe) {
  int nitera = 0;
  for (;;) {
    g.delta = {0.0, 0.0};
    const double objective = gradient(form, how, g);
    double norm2 = 0.0;
    for (int j = 1; j <= g.nopt; ++j) {
      norm2 = norm2 + g.gd(j) * g.gd(j);
      norm2 = norm2 + g.gr(j) * g.gr(j);
      norm2 = norm2 + g.ga(j) * g.ga(j);
    }
    g.delta[1] = std::sqrt(norm2);
    if (observe) observe({nitera, g.delta[1], objective});
    if (g.delta[1] <= g.conver) {
      closing_message(log, "The optimization was normally finished");
      return nitera;
    }
    for (int j = 1; j <= g.nopt; ++j) {
      const int c = own_column(g, j);
      g.d(j, c) = g.d(j, c) - g.step * g.gd(j);
      g.r(j, c) = g.r(j, c) - g.step * g.gr(j);
      g.a(j, c) = g.a(j, c) - g.step * g.ga(j);
    }
    if (g.ifcombrul) refresh_unlike_pairs(g);
    ++nitera;
    // The step grows by 1.5 every maxstep/10 updates; the limit is tested
    // only at counts where it does not grow.
    const int q = maxstep / 10;
    if (nitera % q == 0) {
      g.step = 1.5 * g.step;
    } else if (nitera >= maxstep) {
      closing_message(log,
                      "The maximum number of iteration steps has been reached, "
                      "the cycle will be ended, you should change input "
                      "information");
      return nitera;
    }
  }
}

}  // namespace

void refresh_unlike_pairs(Globe& g) {
  for (int j = 1; j <= g.npara - 1; ++j) {
    for (int l = j + 1; l <= g.npara; ++l) {
      g.d(j, l) = cbr_d(g.d(j, j), g.d(l, l));
      g.r(j, l) = cbr_r(g.r(j, j), g.r(l, l));
      g.a(j, l) = cbr_a(g.a(j, j), g.a(l, l), g.r(j, j), g.r(l, l), g.r(j, l));
      g.d(l, j) = g.d(j, l);
      g.r(l, j) = g.r(j, l);
      g.a(l, j) = g.a(j, l);
    }
  }
}

int numgrad(const Form& form, int maxstep, Globe& g, Log& log,
            const PassObserver& observe) {
  return descend(form, Derivatives::numerical, maxstep, g, log, observe);
}

int analgrad(const Form& form, int maxstep, Globe& g, Log& log,
             const PassObserver& observe) {
  return descend(form, Derivatives::analytic, maxstep, g, log, observe);
}

}  // namespace tarnel
