// Sums over the distances of one index pair: the model-energy terms alone,
// or together with the three parameter derivatives. Each pair energy and
// its derivatives share the exponentials of one set of terms; the
// numerical derivative with respect to d reuses them too, since d does not
// enter them. Every sum adds its terms in slot order.
//
// The terms of a run of distances are made first, field by field in
// arrays, with all their exponentials taken in one batch; the energies and
// derivatives of the run are then computed into arrays, each distance on
// its own, and only then added up one after the other. Computing the
// independent values lane by lane changes no bit; the sums keep the order
// and grouping of one distance at a time.
//
// Each sum comes twice: plainly, and compiled for AVX2 so that those
// loops run four lanes wide; the entry points choose once per run by
// what the CPU has. Both give the same bits (no product is fused).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "potentials/batch_exp.h"
#include "potentials/deviation.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNEL_SUMS_AVX2 1
#define TARNEL_AVX2 __attribute__((target("avx2")))
#endif

#define TARNEL_INLINE [[gnu::always_inline]] inline

namespace tarnel {

// The running sums of one data point for one optimised entry.
struct DerivativeSums {
  double fd = 0, fr = 0, fa = 0;
};

// Terms made at once; their exponent arguments stay on the stack.
inline constexpr std::size_t kTermsBatch = 64;

// The terms of up to `Capacity` distances, one array per field of
// K::Terms (a plain struct of doubles), and the arguments of the
// exponentials, later their values: exponential k of term i at k n + i.
template <class K, std::size_t Capacity>
struct TermsRun {
  static constexpr std::size_t fields =
      sizeof(typename K::Terms) / sizeof(double);
  static_assert(sizeof(typename K::Terms) == fields * sizeof(double));
  static constexpr std::size_t exps = K::exponentials;
  using Fields = std::array<double, fields>;

  std::size_t n = 0;
  double field[fields][Capacity];
  double z[(exps > 0 ? exps : 1) * Capacity];

  // Terms i of n from K::prepare at (r(i), a(i), x(i)).
  template <class R, class A, class X>
  TARNEL_INLINE void make(std::size_t count, R r, A a, X x) {
    n = count;
    for (std::size_t i = 0; i < n; ++i) {
      const typename K::Terms t = K::prepare(r(i), a(i), x(i));
      const Fields v = std::bit_cast<Fields>(t);
      for (std::size_t f = 0; f < fields; ++f) field[f][i] = v[f];
      if constexpr (exps > 0) {
        double e[exps];
        K::exponents(t, a(i), e);
        for (std::size_t k = 0; k < exps; ++k) z[k * n + i] = e[k];
      }
    }
    if constexpr (exps > 0) exp_batch(std::span<double>(z, n * exps));
  }

  TARNEL_INLINE typename K::Terms operator[](std::size_t i) const {
    Fields v;
    for (std::size_t f = 0; f < fields; ++f) v[f] = field[f][i];
    typename K::Terms t = std::bit_cast<typename K::Terms>(v);
    if constexpr (exps > 0) {
      double e[exps];
      for (std::size_t k = 0; k < exps; ++k) e[k] = z[k * n + i];
      K::take(t, e);
    }
    return t;
  }
};

// The terms of xs (xs.size() <= kTermsBatch) at one (r, a).
template <class K>
TARNEL_INLINE void make_run(TermsRun<K, kTermsBatch>& run, double r, double a,
                            std::span<const double> xs) {
  run.make(
      xs.size(), [r](std::size_t) { return r; },
      [a](std::size_t) { return a; }, [&](std::size_t i) { return xs[i]; });
}

// ------------------------------------------------------------ the bodies
// Written once, compiled plainly and for AVX2 below.

template <class K>
TARNEL_INLINE double energies_body(double f, double d, double r, double a,
                                   std::span<const double> xs) {
  TermsRun<K, kTermsBatch> run;
  double e[kTermsBatch];
  for (std::size_t first = 0; first < xs.size(); first += kTermsBatch) {
    const std::span<const double> part =
        xs.subspan(first, std::min(kTermsBatch, xs.size() - first));
    make_run<K>(run, r, a, part);
    for (std::size_t i = 0; i < part.size(); ++i) {
      e[i] = K::energy(run[i], d, r, a, part[i]);
    }
    for (std::size_t i = 0; i < part.size(); ++i) f = f + e[i];
  }
  return f;
}

template <class K>
TARNEL_INLINE double derivatives_body(double f, DerivativeSums& s, double d,
                                      double r, double a,
                                      std::span<const double> xs) {
  TermsRun<K, kTermsBatch> run;
  double e[kTermsBatch], ed[kTermsBatch], er[kTermsBatch], ea[kTermsBatch];
  for (std::size_t first = 0; first < xs.size(); first += kTermsBatch) {
    const std::span<const double> part =
        xs.subspan(first, std::min(kTermsBatch, xs.size() - first));
    make_run<K>(run, r, a, part);
    for (std::size_t i = 0; i < part.size(); ++i) {
      const typename K::Terms t = run[i];
      const double x = part[i];
      ed[i] = K::dd(t, d, r, a, x);
      er[i] = K::dr(t, d, r, a, x);
      ea[i] = K::da(t, d, r, a, x);
      e[i] = K::energy(t, d, r, a, x);
    }
    double fd = s.fd, fr = s.fr, fa = s.fa;
    for (std::size_t i = 0; i < part.size(); ++i) {
      fd = fd + ed[i];
      fr = fr + er[i];
      fa = fa + ea[i];
      f = f + e[i];
    }
    s.fd = fd;
    s.fr = fr;
    s.fa = fa;
  }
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
TARNEL_INLINE double deviations_body(double f, DerivativeSums& s, double d,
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
  TermsRun<K, kRun * kSets> t;
  for (std::size_t first = 0; first < xs.size(); first += kRun) {
    const std::span<const double> run =
        xs.subspan(first, std::min(kRun, xs.size() - first));
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::fill_n(x_of + i * kSets, kSets, run[i]);
    }
    t.make(
        run.size() * kSets, [&](std::size_t i) { return rs[i]; },
        [&](std::size_t i) { return as[i]; },
        [&](std::size_t i) { return x_of[i]; });
    for (std::size_t i = 0; i < run.size(); ++i) {
      const double x = run[i];
      const std::size_t ti = i * kSets;
      s.fd = s.fd +
             extrapolate([&](double p) { return K::energy(t[ti], p, r, a, x); },
                         d, h);
      int j = 0;
      s.fr = s.fr + extrapolate(
                        [&](double) {
                          ++j;
                          return K::energy(t[ti + j], d, pr[j - 1], a, x);
                        },
                        r, h);
      j = 0;
      s.fa = s.fa + extrapolate(
                        [&](double) {
                          ++j;
                          return K::energy(t[ti + 6 + j], d, r, pa[j - 1], x);
                        },
                        a, h);
      f = f + K::energy(t[ti], d, r, a, x);
    }
  }
  return f;
}

// ------------------------------------------------- the two compilations

// One way of computing the three sums of a kernel.
struct SumsVariant {
  double (*energies)(double f, double d, double r, double a,
                     std::span<const double> xs);
  double (*derivatives)(double f, DerivativeSums& s, double d, double r,
                        double a, std::span<const double> xs);
  double (*deviations)(double f, DerivativeSums& s, double d, double r,
                       double a, std::span<const double> xs, double h);
};

template <class K>
double energies_plain(double f, double d, double r, double a,
                      std::span<const double> xs) {
  return energies_body<K>(f, d, r, a, xs);
}
template <class K>
double derivatives_plain(double f, DerivativeSums& s, double d, double r,
                         double a, std::span<const double> xs) {
  return derivatives_body<K>(f, s, d, r, a, xs);
}
template <class K>
double deviations_plain(double f, DerivativeSums& s, double d, double r,
                        double a, std::span<const double> xs, double h) {
  return deviations_body<K>(f, s, d, r, a, xs, h);
}
template <class K>
inline constexpr SumsVariant kPlainSums = {
    energies_plain<K>, derivatives_plain<K>, deviations_plain<K>};

#ifdef TARNEL_SUMS_AVX2
template <class K>
TARNEL_AVX2 double energies_avx2(double f, double d, double r, double a,
                                 std::span<const double> xs) {
  return energies_body<K>(f, d, r, a, xs);
}
template <class K>
TARNEL_AVX2 double derivatives_avx2(double f, DerivativeSums& s, double d,
                                    double r, double a,
                                    std::span<const double> xs) {
  return derivatives_body<K>(f, s, d, r, a, xs);
}
template <class K>
TARNEL_AVX2 double deviations_avx2(double f, DerivativeSums& s, double d,
                                   double r, double a,
                                   std::span<const double> xs, double h) {
  return deviations_body<K>(f, s, d, r, a, xs, h);
}
template <class K>
inline constexpr SumsVariant kAvx2Sums = {
    energies_avx2<K>, derivatives_avx2<K>, deviations_avx2<K>};

inline const bool kSumsHaveAvx2 = __builtin_cpu_supports("avx2") != 0;
#else
inline constexpr bool kSumsHaveAvx2 = false;
#endif

// The variants this CPU runs, the plain one first.
template <class K>
std::span<const SumsVariant> sums_variants() {
#ifdef TARNEL_SUMS_AVX2
  static const SumsVariant all[] = {kPlainSums<K>, kAvx2Sums<K>};
  return std::span<const SumsVariant>(all, kSumsHaveAvx2 ? 2 : 1);
#else
  static const SumsVariant all[] = {kPlainSums<K>};
  return all;
#endif
}

template <class K>
const SumsVariant& chosen_sums() {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) return kAvx2Sums<K>;
#endif
  return kPlainSums<K>;
}

// ------------------------------------------------------ the entry points

template <class K>
double add_energies(double f, double d, double r, double a,
                    std::span<const double> xs) {
  return chosen_sums<K>().energies(f, d, r, a, xs);
}

template <class K>
double add_energies_and_derivatives(double f, DerivativeSums& s, double d,
                                    double r, double a,
                                    std::span<const double> xs) {
  return chosen_sums<K>().derivatives(f, s, d, r, a, xs);
}

template <class K>
double add_energies_and_deviations(double f, DerivativeSums& s, double d,
                                   double r, double a,
                                   std::span<const double> xs, double h) {
  return chosen_sums<K>().deviations(f, s, d, r, a, xs, h);
}

}  // namespace tarnel
