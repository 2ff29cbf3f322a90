// The model energies of a range of data points, and the analytic derivative
// sums of the optimised entries, with the exponentials of many points taken
// in one batch. A point of small molecules files only a few distances per
// index pair, too few for a batch of their own; so the terms of consecutive
// groups, across points, are made together, their exponentials taken at
// once, and only then each point's energies and derivatives added up group
// after group and slot after slot, exactly as model_energy adds them. The
// exponential is taken lane by lane, so gathering changes no bit.
//
// Compiled plainly and for AVX2 like the group sums; both give the same
// bits.
#pragma once

#include <bit>
#include <cstddef>
#include <span>

#include "core/globe.h"
#include "potentials/batch_exp.h"
#include "potentials/group_sums.h"

namespace tarnel {

// Distances whose terms are made at once.
inline constexpr std::size_t kPointsBatch = 256;

// A run of distances of one group of one point, at one (d, r, a); `sums`
// is the entry's slot when its derivatives are wanted, else null.
struct GroupPiece {
  double* energy;
  DerivativeSums* sums;
  double d, r, a;
  const double* xs;
  std::size_t first;  // position of its first term in the batch
  std::size_t count;
};

// The terms of up to kPointsBatch distances of any (r, a), one array per
// field of K::Terms, and their exponentials: exponential k of term i at
// exps i + k.
template <class K>
struct PointTerms {
  static constexpr std::size_t fields =
      sizeof(typename K::Terms) / sizeof(double);
  static_assert(sizeof(typename K::Terms) == fields * sizeof(double));
  static constexpr std::size_t exps = K::exponentials;
  using Fields = std::array<double, fields>;

  std::size_t n = 0;
  double field[fields][kPointsBatch];
  double z[(exps > 0 ? exps : 1) * kPointsBatch];

  TARNEL_INLINE void add(double r, double a, double x) {
    const typename K::Terms t = K::prepare(r, a, x);
    const Fields v = std::bit_cast<Fields>(t);
    for (std::size_t f = 0; f < fields; ++f) field[f][n] = v[f];
    if constexpr (exps > 0) K::exponents(t, a, z + exps * n);
    ++n;
  }
  TARNEL_INLINE void take_exponentials() {
    if constexpr (exps > 0) exp_batch(std::span<double>(z, exps * n));
  }
  TARNEL_INLINE typename K::Terms operator[](std::size_t i) const {
    Fields v;
    for (std::size_t f = 0; f < fields; ++f) v[f] = field[f][i];
    typename K::Terms t = std::bit_cast<typename K::Terms>(v);
    if constexpr (exps > 0) K::take(t, z + exps * i);
    return t;
  }
};

// Adds the energies (and derivatives) of the pieces, in their order, to
// their points' energies and sums.
template <class K>
TARNEL_INLINE void add_pieces(const PointTerms<K>& terms,
                              std::span<const GroupPiece> pieces) {
  double e[kPointsBatch], ed[kPointsBatch], er[kPointsBatch],
      ea[kPointsBatch];
  for (const GroupPiece& p : pieces) {
    const double d = p.d, r = p.r, a = p.a;
    if (p.sums == nullptr) {
      for (std::size_t i = 0; i < p.count; ++i) {
        e[i] = K::energy(terms[p.first + i], d, r, a, p.xs[i]);
      }
      double f = *p.energy;
      for (std::size_t i = 0; i < p.count; ++i) f = f + e[i];
      *p.energy = f;
    } else {
      for (std::size_t i = 0; i < p.count; ++i) {
        const typename K::Terms t = terms[p.first + i];
        const double x = p.xs[i];
        ed[i] = K::dd(t, d, r, a, x);
        er[i] = K::dr(t, d, r, a, x);
        ea[i] = K::da(t, d, r, a, x);
        e[i] = K::energy(t, d, r, a, x);
      }
      *p.energy = add_run(*p.energy, *p.sums, ed, er, ea, e, p.count);
    }
  }
}

// Points first..last of g: energies[n] of point first + n, and with
// `derivatives` sums[n nopt + j - 1] the derivative sums of entry j.
template <class K>
TARNEL_INLINE void point_energies_body(const Globe& g, int first, int last,
                                       bool derivatives, double* energies,
                                       DerivativeSums* sums) {
  const std::size_t nopt = g.nopt > 0 ? static_cast<std::size_t>(g.nopt) : 0;
  PointTerms<K> terms;
  GroupPiece pieces[kPointsBatch];
  std::size_t held = 0;
  const auto flush = [&] {
    terms.take_exponentials();
    add_pieces<K>(terms, std::span<const GroupPiece>(pieces, held));
    terms.n = 0;
    held = 0;
  };
  for (int k = first; k <= last; ++k) {
    const std::size_t n = static_cast<std::size_t>(k - first);
    double* const energy = energies + n;
    *energy = 0.0;
    DerivativeSums* const own = derivatives ? sums + n * nopt : nullptr;
    for (std::size_t j = 0; j < (derivatives ? nopt : 0); ++j) {
      own[j] = DerivativeSums{};
    }
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                   a = g.a(group.i, group.j);
      const bool is_own = derivatives && group.i <= g.nopt &&
                          group.j == own_column(g, group.i);
      DerivativeSums* const s = is_own ? own + (group.i - 1) : nullptr;
      const std::span<const double> xs = g.pairs.distances(group);
      for (std::size_t done = 0; done < xs.size();) {
        if (terms.n == kPointsBatch) flush();
        const std::size_t count =
            std::min(xs.size() - done, kPointsBatch - terms.n);
        pieces[held++] = {energy, s, d, r, a, xs.data() + done, terms.n,
                          count};
        for (std::size_t i = 0; i < count; ++i) terms.add(r, a, xs[done + i]);
        done += count;
      }
    }
  }
  if (held > 0) flush();
}

template <class K>
void point_energies_plain(const Globe& g, int first, int last,
                          bool derivatives, double* energies,
                          DerivativeSums* sums) {
  point_energies_body<K>(g, first, last, derivatives, energies, sums);
}

#ifdef TARNEL_SUMS_AVX2
template <class K>
TARNEL_AVX2 void point_energies_avx2(const Globe& g, int first, int last,
                                     bool derivatives, double* energies,
                                     DerivativeSums* sums) {
  point_energies_body<K>(g, first, last, derivatives, energies, sums);
}
#endif

using PointEnergies = void (*)(const Globe& g, int first, int last,
                               bool derivatives, double* energies,
                               DerivativeSums* sums);

// The compiled variants this CPU runs, the plain one first.
template <class K>
std::span<const PointEnergies> point_energies_variants() {
#ifdef TARNEL_SUMS_AVX2
  static const PointEnergies all[] = {point_energies_plain<K>,
                                      point_energies_avx2<K>};
  return std::span<const PointEnergies>(all, kSumsHaveAvx2 ? 2 : 1);
#else
  static const PointEnergies all[] = {point_energies_plain<K>};
  return all;
#endif
}

template <class K>
void add_point_energies(const Globe& g, int first, int last, bool derivatives,
                        double* energies, DerivativeSums* sums) {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) {
    point_energies_avx2<K>(g, first, last, derivatives, energies, sums);
    return;
  }
#endif
  point_energies_plain<K>(g, first, last, derivatives, energies, sums);
}

}  // namespace tarnel
