#include "fitting/descent.h"

#include <cmath>

#include "potentials/deviation.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

enum class Derivatives { numerical, analytic };

// The entry j's own distances are differentiated against: (j, j) with
// combination rules, (j, 1) in pair mode.
int own_column(const Globe& g, int j) { return g.ifcombrul ? j : 1; }

// fd(j), fr(j), fa(j) of data point k.
void derivative_sums(const Form& form, Derivatives how, int k, Globe& g) {
  for (int j = 1; j <= g.nopt; ++j) {
    const int c = own_column(g, j);
    const double pd = g.d(j, c), pr = g.r(j, c), pa = g.a(j, c);
    for (double x : g.pairs.distances(k, j, c)) {
      if (how == Derivatives::numerical) {
        g.fd(j) = g.fd(j) + deviation(form.energy, Param::d, pd, pr, pa, x, g.h);
        g.fr(j) = g.fr(j) + deviation(form.energy, Param::r, pd, pr, pa, x, g.h);
        g.fa(j) = g.fa(j) + deviation(form.energy, Param::a, pd, pr, pa, x, g.h);
      } else {
        g.fd(j) = g.fd(j) + form.dd(pd, pr, pa, x);
        g.fr(j) = g.fr(j) + form.dr(pd, pr, pa, x);
        g.fa(j) = g.fa(j) + form.da(pd, pr, pa, x);
      }
    }
  }
}

void closing_message(Log& log, const char* text) {
  log.empty();
  log.line(LogLine().text(text));
  log.empty();
}

int descend(const Form& form, Derivatives how, int maxstep, Globe& g,
            Log& log) {
  int nitera = 0;
  const double count = static_cast<double>(static_cast<float>(g.nmole));
  for (;;) {
    for (int j = 1; j <= g.nopt; ++j) g.gd(j) = g.gr(j) = g.ga(j) = 0.0;
    g.delta = {0.0, 0.0};
    for (int k = 1; k <= g.nmole; ++k) {
      for (int j = 1; j <= g.nopt; ++j) g.fd(j) = g.fr(j) = g.fa(j) = 0.0;
      derivative_sums(form, how, k, g);
      g.f = model_energy(form, k, g);
      const double residual = g.f - g.e(k);
      for (int j = 1; j <= g.nopt; ++j) {
        g.gd(j) = (g.fd(j) * residual) * g.w(k) + g.gd(j);
        g.gr(j) = (g.fr(j) * residual) * g.w(k) + g.gr(j);
        g.ga(j) = (g.fa(j) * residual) * g.w(k) + g.ga(j);
      }
    }
    double norm2 = 0.0;
    for (int j = 1; j <= g.nopt; ++j) {
      g.gd(j) = g.gd(j) / count;
      g.gr(j) = g.gr(j) / count;
      g.ga(j) = g.ga(j) / count;
    }
    for (int j = 1; j <= g.nopt; ++j) {
      norm2 = norm2 + g.gd(j) * g.gd(j);
      norm2 = norm2 + g.gr(j) * g.gr(j);
      norm2 = norm2 + g.ga(j) * g.ga(j);
    }
    g.delta[1] = std::sqrt(norm2);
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

int numgrad(const Form& form, int maxstep, Globe& g, Log& log) {
  return descend(form, Derivatives::numerical, maxstep, g, log);
}

int analgrad(const Form& form, int maxstep, Globe& g, Log& log) {
  return descend(form, Derivatives::analytic, maxstep, g, log);
}

}  // namespace tarnel
