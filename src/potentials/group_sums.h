// Sums over the distances of one index pair: the model-energy terms alone,
// or together with the three parameter derivatives. Each pair energy and
// its derivatives share the exponentials of one set of terms; the
// numerical derivative with respect to d reuses them too, since d does not
// enter them. Every sum adds its terms in slot order.
//
// The terms of a run of distances are made first, with all their
// exponentials taken in one batch; the sums then run over them in the same
// order and grouping as one distance at a time would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "potentials/batch_exp.h"
#include "potentials/deviation.h"

namespace tarnel {

// The running sums of one data point for one optimised entry.
struct DerivativeSums {
  double fd = 0, fr = 0, fa = 0;
};

// Terms made at once; their exponent arguments stay on the stack.
inline constexpr std::size_t kTermsBatch = 64;

// t[i] = K::terms(r(i), a(i), x[i]) for i < n (n <= kTermsBatch), with the
// exponentials of all n in one batch.
template <class K, class R, class A>
void batch_terms(std::size_t n, R r, A a, const double* x,
                 typename K::Terms* t) {
  for (std::size_t i = 0; i < n; ++i) t[i] = K::prepare(r(i), a(i), x[i]);
  if constexpr (K::exponentials > 0) {
    constexpr std::size_t e = K::exponentials;
    double z[kTermsBatch * e];
    for (std::size_t i = 0; i < n; ++i) K::exponents(t[i], a(i), z + i * e);
    exp_batch(std::span<double>(z, n * e));
    for (std::size_t i = 0; i < n; ++i) K::take(t[i], z + i * e);
  }
}

// The terms of xs[i] at one (r, a), for i < xs.size() <= kTermsBatch.
template <class K>
void batch_terms(double r, double a, std::span<const double> xs,
                 typename K::Terms* t) {
  batch_terms<K>(
      xs.size(), [r](std::size_t) { return r; }, [a](std::size_t) { return a; },
      xs.data(), t);
}

// body(terms, x) for every distance x of xs, in slot order, the terms of
// each run of kTermsBatch distances made in one batch.
template <class K, class Body>
void for_each_term(double r, double a, std::span<const double> xs, Body body) {
  typename K::Terms t[kTermsBatch];
  for (std::size_t first = 0; first < xs.size(); first += kTermsBatch) {
    const std::span<const double> run =
        xs.subspan(first, std::min(kTermsBatch, xs.size() - first));
    batch_terms<K>(r, a, run, t);
    for (std::size_t i = 0; i < run.size(); ++i) body(t[i], run[i]);
  }
}

template <class K>
double add_energies(double f, double d, double r, double a,
                    std::span<const double> xs) {
  for_each_term<K>(r, a, xs, [&](const typename K::Terms& t, double x) {
    f = f + K::energy(t, d, r, a, x);
  });
  return f;
}

template <class K>
double add_energies_and_derivatives(double f, DerivativeSums& s, double d,
                                    double r, double a,
                                    std::span<const double> xs) {
  for_each_term<K>(r, a, xs, [&](const typename K::Terms& t, double x) {
    s.fd = s.fd + K::dd(t, d, r, a, x);
    s.fr = s.fr + K::dr(t, d, r, a, x);
    s.fa = s.fa + K::da(t, d, r, a, x);
    f = f + K::energy(t, d, r, a, x);
  });
  return f;
}

// The six parameter values at which extrapolate(., p0, h) evaluates the
// energy, in its order: taken from extrapolate itself.
inline void shifted_values(double p0, double h, double* p) {
  int j = 0;
  extrapolate(
      [&](double v) {
        p[j++] = v;
        return 0.0;
      },
      p0, h);
}

// The numerical derivatives need each distance's terms at (r, a) and at six
// shifted values of r and of a: 13 sets per distance, made in one batch.
template <class K>
double add_energies_and_deviations(double f, DerivativeSums& s, double d,
                                   double r, double a,
                                   std::span<const double> xs, double h) {
  constexpr std::size_t kSets = 13;
  constexpr std::size_t kRun = kTermsBatch / kSets;
  double pr[6], pa[6];
  shifted_values(r, h, pr);
  shifted_values(a, h, pa);
  // Set 0 at (r, a), sets 1..6 at (pr[j], a), sets 7..12 at (r, pa[j]).
  double rs[kRun * kSets], as[kRun * kSets], x_of[kRun * kSets];
  for (std::size_t i = 0; i < kRun; ++i) {
    double* ri = rs + i * kSets;
    double* ai = as + i * kSets;
    ri[0] = r;
    ai[0] = a;
    for (std::size_t j = 0; j < 6; ++j) {
      ri[1 + j] = pr[j];
      ai[1 + j] = a;
      ri[7 + j] = r;
      ai[7 + j] = pa[j];
    }
  }
  typename K::Terms t[kRun * kSets];
  for (std::size_t first = 0; first < xs.size(); first += kRun) {
    const std::span<const double> run =
        xs.subspan(first, std::min(kRun, xs.size() - first));
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::fill_n(x_of + i * kSets, kSets, run[i]);
    }
    batch_terms<K>(
        run.size() * kSets, [&](std::size_t i) { return rs[i]; },
        [&](std::size_t i) { return as[i]; }, x_of, t);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const double x = run[i];
      const typename K::Terms* ti = t + i * kSets;
      s.fd = s.fd +
             extrapolate([&](double p) { return K::energy(ti[0], p, r, a, x); },
                         d, h);
      int j = 0;
      s.fr = s.fr + extrapolate(
                        [&](double) {
                          ++j;
                          return K::energy(ti[j], d, pr[j - 1], a, x);
                        },
                        r, h);
      j = 0;
      s.fa = s.fa + extrapolate(
                        [&](double) {
                          ++j;
                          return K::energy(ti[6 + j], d, r, pa[j - 1], x);
                        },
                        a, h);
      f = f + K::energy(ti[0], d, r, a, x);
    }
  }
  return f;
}

}  // namespace tarnel
