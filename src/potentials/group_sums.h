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
// Adds the values of n distances to the sums, one distance after the
// other: the energy to f, the three derivatives to s.
TARNEL_INLINE double add_run(double f, DerivativeSums& s, const double* vd,
                             const double* vr, const double* va,
                             const double* ve, std::size_t n) {
  double fd = s.fd, fr = s.fr, fa = s.fa;
  for (std::size_t i = 0; i < n; ++i) {
    fd = fd + vd[i];
    fr = fr + vr[i];
    fa = fa + va[i];
    f = f + ve[i];
  }
  s.fd = fd;
  s.fr = fr;
  s.fa = fa;
  return f;
}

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
    f = add_run(f, s, ed, er, ea, e, part.size());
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
// Set j of distance i of a run of m is term j m + i.
inline constexpr std::size_t kShiftSets = 13;
inline constexpr std::size_t kShiftRun = 8;  // distances per batch

template <class K>
TARNEL_INLINE double deviations_body(double f, DerivativeSums& s, double d,
                                     double r, double a,
                                     std::span<const double> xs, double h) {
  constexpr std::size_t kSets = kShiftSets;
  constexpr std::size_t kCap = kShiftRun * kSets;
  double pd[6], pr[6], pa[6];
  shifted_values(d, h, pd);
  shifted_values(r, h, pr);
  shifted_values(a, h, pa);
  // Set 0 at (r, a), sets 1..6 at (pr[j], a), sets 7..12 at (r, pa[j]).
  double set_r[kSets], set_a[kSets];
  set_r[0] = r;
  set_a[0] = a;
  for (std::size_t j = 0; j < 6; ++j) {
    set_r[1 + j] = pr[j];
    set_a[1 + j] = a;
    set_r[7 + j] = r;
    set_a[7 + j] = pa[j];
  }
  double rs[kCap], as[kCap], x_of[kCap];
  // Energies: at set 0 with d and its six shifts, at sets 1..12 with d.
  double e0[kShiftRun], e_d[6 * kShiftRun], e_set[kCap];
  double nd[kShiftRun], nr[kShiftRun], na[kShiftRun];
  TermsRun<K, kCap> t;
  for (std::size_t first = 0; first < xs.size(); first += kShiftRun) {
    const std::span<const double> run =
        xs.subspan(first, std::min(kShiftRun, xs.size() - first));
    const std::size_t m = run.size();
    for (std::size_t j = 0; j < kSets; ++j) {
      for (std::size_t i = 0; i < m; ++i) {
        rs[j * m + i] = set_r[j];
        as[j * m + i] = set_a[j];
        x_of[j * m + i] = run[i];
      }
    }
    t.make(
        m * kSets, [&](std::size_t i) { return rs[i]; },
        [&](std::size_t i) { return as[i]; },
        [&](std::size_t i) { return x_of[i]; });
    for (std::size_t i = 0; i < m; ++i) {
      e0[i] = K::energy(t[i], d, r, a, run[i]);
    }
    for (std::size_t j = 0; j < 6; ++j) {
      for (std::size_t i = 0; i < m; ++i) {
        e_d[j * m + i] = K::energy(t[i], pd[j], r, a, run[i]);
      }
    }
    for (std::size_t k = m; k < m * kSets; ++k) {
      e_set[k] = K::energy(t[k], d, rs[k], as[k], x_of[k]);
    }
    for (std::size_t i = 0; i < m; ++i) {
      const double* ed = e_d + i;
      const double* er = e_set + m + i;
      const double* ea = e_set + 7 * m + i;
      nd[i] = extrapolation(ed[0], ed[m], ed[2 * m], ed[3 * m], ed[4 * m],
                            ed[5 * m], h);
      nr[i] = extrapolation(er[0], er[m], er[2 * m], er[3 * m], er[4 * m],
                            er[5 * m], h);
      na[i] = extrapolation(ea[0], ea[m], ea[2 * m], ea[3 * m], ea[4 * m],
                            ea[5 * m], h);
    }
    f = add_run(f, s, nd, nr, na, e0, m);
  }
  return f;
}

// ------------------------------------------------- the two compilations

// One way of computing the three sums of a kernel.
struct SumsVariant {
  const char* name;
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
    "plain", energies_plain<K>, derivatives_plain<K>, deviations_plain<K>};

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
    "avx2", energies_avx2<K>, derivatives_avx2<K>, deviations_avx2<K>};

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
