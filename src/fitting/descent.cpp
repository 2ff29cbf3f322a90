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

// Adds the terms of points 0..count-1 to sum[0..nopt-1] and their
// weighted squared residuals to the objective, point after point: the sums
// and the objective in one sweep, so that their chains of additions overlap.
// N > 0 is nopt known when compiled, so that the sums stay in registers.
template <int N>
double add_points(int count, int nopt, const DerivativeSums* slots,
                  const double* f, const double* e, const double* w,
                  DerivativeSums* total, double objective) {
  constexpr int kHeld = N > 0 ? N : 1;
  const int m = N > 0 ? N : nopt;
  DerivativeSums held[kHeld];
  DerivativeSums* const sum = N > 0 ? held : total;
  if constexpr (N > 0) std::copy(total, total + N, held);
  for (int n = 0; n < count; ++n) {
    const DerivativeSums* t = slots + static_cast<std::size_t>(n) * m;
    for (int j = 0; j < m; ++j) {
      sum[j].fd = t[j].fd + sum[j].fd;
      sum[j].fr = t[j].fr + sum[j].fr;
      sum[j].fa = t[j].fa + sum[j].fa;
    }
    const double residual = f[n] - e[n];
    objective = objective + w[n] * (residual * residual);
  }
  if constexpr (N > 0) std::copy(held, held + N, total);
  return objective;
}

double add_in_point_order(int count, int nopt, const DerivativeSums* slots,
                          const double* f, const double* e, const double* w,
                          DerivativeSums* total, double objective) {
  switch (nopt) {
    case 1:
      return add_points<1>(count, nopt, slots, f, e, w, total, objective);
    case 2:
      return add_points<2>(count, nopt, slots, f, e, w, total, objective);
    case 3:
      return add_points<3>(count, nopt, slots, f, e, w, total, objective);
    case 4:
      return add_points<4>(count, nopt, slots, f, e, w, total, objective);
    case 5:
      return add_points<5>(count, nopt, slots, f, e, w, total, objective);
    case 6:
      return add_points<6>(count, nopt, slots, f, e, w, total, objective);
    default:
      return add_points<0>(count, nopt, slots, f, e, w, total, objective);
  }
}

}  // namespace

double gradient(const Form& form, Derivatives how, double h, Globe& g) {
  const int nopt = std::max(g.nopt, 0);
  const std::size_t block =
      static_cast<std::size_t>(std::clamp(g.nmole, 0, kBlock));
  // Two blocks' room, kept from pass to pass: while the threads evaluate
  // one block, the calling thread adds the one before it. Every slot is
  // written before it is read.
  const std::size_t buffers = g.nmole > kBlock ? 2 : 1;
  thread_local std::vector<DerivativeSums> terms;
  thread_local std::vector<double> energies;
  if (terms.size() < buffers * block * nopt) {
    terms.resize(buffers * block * nopt);
  }
  if (energies.size() < buffers * block) energies.resize(buffers * block);
  // The sums start at zero and add the points' terms in point order.
  std::vector<DerivativeSums> total(static_cast<std::size_t>(nopt));
  double objective = 0.0;
  // The block evaluated last and not yet added: its first point and count.
  int pending_first = 0, pending_count = 0;
  DerivativeSums* pending_slots = nullptr;
  const double* pending_energy = nullptr;
  const auto add_pending = [&] {
    if (pending_count == 0) return;
    // Added up in point order, whatever the number of threads.
    objective = add_in_point_order(pending_count, nopt, pending_slots,
                                   pending_energy, &g.e(pending_first),
                                   &g.w(pending_first), total.data(),
                                   objective);
    pending_count = 0;
  };
  for (int first = 1, index = 0; first <= g.nmole;
       first += kBlock, index ^= 1) {
    const int count = std::min(kBlock, g.nmole - first + 1);
    const std::size_t buffer = buffers == 2 ? static_cast<std::size_t>(index)
                                            : 0;
    DerivativeSums* const slots = terms.data() + buffer * block * nopt;
    double* const point_energy = energies.data() + buffer * block;
    // Each point's sums, then its terms (fd (f - e)) w, in parallel; a run
    // of points is evaluated at once, so that their exponentials share
    // batches. The block before is added meanwhile on this thread.
    for_each_run_beside(
        count,
        [&g, &form, how, h, first, nopt, slots, point_energy](int lo,
                                                              int hi) {
          DerivativeSums* const run_slots =
              slots + static_cast<std::size_t>(lo - 1) * nopt;
          model_energies(form, first + lo - 1, first + hi - 1, g, how,
                         point_energy + (lo - 1), run_slots, h);
          for (int n = lo; n <= hi; ++n) {
            const int k = first + n - 1;
            const double residual = point_energy[n - 1] - g.e(k);
            const double w = g.w(k);
            const std::span<DerivativeSums> sums(
                slots + static_cast<std::size_t>(n - 1) * nopt, nopt);
            for (DerivativeSums& s : sums) {
              s = {(s.fd * residual) * w, (s.fr * residual) * w,
                   (s.fa * residual) * w};
            }
          }
        },
        add_pending);
    pending_first = first;
    pending_count = count;
    pending_slots = slots;
    pending_energy = point_energy;
  }
  add_pending();
  const double points = static_cast<double>(static_cast<float>(g.nmole));
  for (int j = 1; j <= nopt; ++j) {
    const DerivativeSums& s = total[static_cast<std::size_t>(j - 1)];
    g.gd(j) = s.fd / points;
    g.gr(j) = s.fr / points;
    g.ga(j) = s.fa / points;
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

FitResult descend(const Problem& problem, const FitSettings& fit, Log& log) {
  const Form& form = problem.form;
  Globe& g = problem.g;
  FitResult result;
  result.how = fit.how;
  DescentDetails& details = result.details.emplace<DescentDetails>();
  details.initial_step = fit.step;
  details.growth_every = growth_every(fit.maxstep);
  double step = fit.step;
  int& nitera = result.updates;
  for (;;) {
    const double objective = gradient(form, fit.how, fit.h, g);
    result.norm = gradient_norm(g);
    const PassReport pass{nitera, result.norm, objective};
    result.passes.push_back(pass);
    if (problem.observe) problem.observe(pass);
    if (result.norm <= fit.conver) {
      closing_message(log, "The optimization was normally finished");
      result.end = FitEnd::converged;
      break;
    }
    if (problem.stop && problem.stop()) {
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
    const int q = details.growth_every;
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
  details.final_step = step;
  if (result.end == FitEnd::step_limit && result.diverged_update != 0) {
    result.end = FitEnd::diverged;
  }
  return result;
}

FitResult numgrad(const Problem& problem, const FitSettings& fit, Log& log) {
  FitSettings numerical = fit;
  numerical.how = Derivatives::numerical;
  return descend(problem, numerical, log);
}

FitResult analgrad(const Problem& problem, const FitSettings& fit, Log& log) {
  FitSettings analytic = fit;
  analytic.how = Derivatives::analytic;
  return descend(problem, analytic, log);
}

}  // namespace tarnel
