// The model energies of a range of data points, and the analytic derivative
// sums of the optimised entries, with the exponentials of many points taken
// in one batch. A point of small molecules files only a few distances per
// index pair, too few for a batch of their own; so the terms of consecutive
// groups, across points, are made together, their exponentials taken at
// once, and only then each point's energies and derivatives added up group
// after group and slot after slot, exactly as model_energy adds them. The
// exponential is taken lane by lane, so gathering changes no bit. Runs of
// points of one shape, as along a curve, go as blocks with their points
// side by side instead (below).
//
// Compiled plainly and for AVX2 like the group sums; both give the same
// bits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/globe.h"
#include "potentials/batch_exp.h"
#include "potentials/group_sums.h"

namespace tarnel {

// An entry's three sums, and a mask of them.
using SumLanes = double __attribute__((vector_size(32)));
using SumBits = std::int64_t __attribute__((vector_size(32)));

// Distances whose terms are made at once.
inline constexpr std::size_t kPointsBatch = 256;
// A group this long is a batch of its own: gathering it would cost more
// than it gains.
inline constexpr std::size_t kLongGroup = 16;

// The distances of one point in a batch, or of one optimised entry's group:
// `count` distances from position `first`.
struct PointRun {
  double* energy;
  std::size_t first, count;
};
struct OwnRun {
  DerivativeSums* sums;
  std::size_t first, count;
};

// Up to kPointsBatch distances of any groups, each with its (d, r, a), in
// summation order. The distances themselves stay in the pair table: a
// batch is a contiguous range of it from `start`, which consecutive short
// groups of consecutive points are. A group's values are written eight at
// a time, so that a short group costs no mispredicted loop end; the slack
// takes the excess.
struct PointBatch {
  static constexpr std::size_t kSlack = 8;
  std::size_t n = 0, points = 0, owns = 0;
  std::size_t start = 0;      // table position of the batch's first distance
  const double* x = nullptr;  // the table's distances from there
  double d[kPointsBatch + kSlack], r[kPointsBatch + kSlack],
      a[kPointsBatch + kSlack];
  PointRun point[kPointsBatch];
  OwnRun own[kPointsBatch];
};

// The energies (and with `derivatives` the derivatives) of every distance
// of the batch, each on its own in vector lanes, then added up: a point's
// energy over all its distances in order, as model_energy adds them group
// after group, and an entry's three sums over the distances of its group.
template <class K>
TARNEL_INLINE void add_batch(const PointBatch& b, bool derivatives) {
  TermsRun<K, kPointsBatch> terms;
  terms.make(
      b.n, [&](std::size_t i) { return b.r[i]; },
      [&](std::size_t i) { return b.a[i]; },
      [&](std::size_t i) { return b.x[i]; });
  constexpr std::size_t kSlack = PointBatch::kSlack;
  double e[kPointsBatch], ed[kPointsBatch + kSlack], er[kPointsBatch + kSlack],
      ea[kPointsBatch + kSlack];
  for (std::size_t i = 0; i < b.n; ++i) {
    e[i] = K::energy(terms[i], b.d[i], b.r[i], b.a[i], b.x[i]);
  }
  if (derivatives) {
    std::fill(ed + b.n, ed + b.n + kSlack, 0.0);
    std::fill(er + b.n, er + b.n + kSlack, 0.0);
    std::fill(ea + b.n, ea + b.n + kSlack, 0.0);
    for (std::size_t i = 0; i < b.n; ++i) {
      const typename K::Terms t = terms[i];
      const double d = b.d[i], r = b.r[i], a = b.a[i], x = b.x[i];
      ed[i] = K::dd(t, d, r, a, x);
      er[i] = K::dr(t, d, r, a, x);
      ea[i] = K::da(t, d, r, a, x);
    }
  }
  for (std::size_t k = 0; k < b.points; ++k) {
    const PointRun& p = b.point[k];
    double f = *p.energy;
    for (std::size_t i = p.first; i < p.first + p.count; ++i) f = f + e[i];
    *p.energy = f;
  }
  for (std::size_t k = 0; k < b.owns; ++k) {
    const OwnRun& o = b.own[k];
    // The three sums side by side in the lanes of one vector. Four terms
    // of each at a time, those after the run's end taken as +0, so that a
    // short run costs no mispredicted loop end (a sum from +0 is never -0,
    // and adding +0 to it changes no bit), turned into four vectors of one
    // term of the three sums each and added one after the other.
    SumLanes sum = {o.sums->fd, o.sums->fr, o.sums->fa, 0.0};
    const auto end = static_cast<std::int64_t>(o.first + o.count);
    const SumBits ends = {end, end, end, end};
    const SumLanes zero = {};
    std::size_t i = o.first;
    do {
      const auto at = static_cast<std::int64_t>(i);
      const SumBits in = SumBits{at, at + 1, at + 2, at + 3} < ends;
      SumLanes vd, vr, va;
      std::memcpy(&vd, ed + i, sizeof vd);
      std::memcpy(&vr, er + i, sizeof vr);
      std::memcpy(&va, ea + i, sizeof va);
      vd = in ? vd : zero;
      vr = in ? vr : zero;
      va = in ? va : zero;
      const SumLanes dr02 = __builtin_shufflevector(vd, vr, 0, 4, 2, 6);
      const SumLanes dr13 = __builtin_shufflevector(vd, vr, 1, 5, 3, 7);
      const SumLanes a02 = __builtin_shufflevector(va, zero, 0, 4, 2, 6);
      const SumLanes a13 = __builtin_shufflevector(va, zero, 1, 5, 3, 7);
      sum = sum + __builtin_shufflevector(dr02, a02, 0, 1, 4, 5);
      sum = sum + __builtin_shufflevector(dr13, a13, 0, 1, 4, 5);
      sum = sum + __builtin_shufflevector(dr02, a02, 2, 3, 6, 7);
      sum = sum + __builtin_shufflevector(dr13, a13, 2, 3, 6, 7);
      i += 4;
    } while (static_cast<std::int64_t>(i) < end);
    *o.sums = {sum[0], sum[1], sum[2]};
  }
}

// Adds up the batch and empties it. A function, not a lambda: a lambda
// that the compiler leaves out of line loses its caller's AVX2 target.
template <class K>
TARNEL_INLINE void flush_batch(PointBatch& b, bool derivatives) {
  if (b.n > 0) add_batch<K>(b, derivatives);
  b.n = 0;
  b.points = 0;
  b.owns = 0;
}

// ------------------------------------------------ blocks of one shape
// Consecutive points of one shape (a curve, a scan) file the same groups
// with the same counts. A block of them is laid out slot by slot (the
// distances of a point in summation order), the points of a slot side by
// side: a group's distances across the block are then one contiguous range
// at one (d, r, a), and each point's sums run slot after slot in the lanes
// of all the block's points at once, in the order model_energy adds them.

// Values of a block: its points times the distances of their shape.
inline constexpr std::size_t kBlockValues = 1024;
// The most points of a block, and the fewest worth one.
inline constexpr std::size_t kBlockPoints = 64;
inline constexpr std::size_t kFewestBlockPoints = 4;

// Distance s of block point p, and its values, at s points + p.
template <class K>
struct ShapeBlock {
  double x[kBlockValues], e[kBlockValues], ed[kBlockValues], er[kBlockValues],
      ea[kBlockValues];
  TermsRun<K, kBlockValues> terms;
};

// The energies (and with `derivatives` the derivatives) of the block's
// `count` values from `from`, all at one (d, r, a).
template <class K>
TARNEL_INLINE void block_values(ShapeBlock<K>& b, std::size_t from,
                                std::size_t count, double d, double r, double a,
                                bool derivatives) {
  const double* const x = b.x + from;
  b.terms.make(
      count, [r](std::size_t) { return r; }, [a](std::size_t) { return a; },
      [x](std::size_t i) { return x[i]; });
  double* const e = b.e + from;
  if (!derivatives) {
    for (std::size_t i = 0; i < count; ++i) {
      e[i] = K::energy(b.terms[i], d, r, a, x[i]);
    }
    return;
  }
  double* const ed = b.ed + from;
  double* const er = b.er + from;
  double* const ea = b.ea + from;
  for (std::size_t i = 0; i < count; ++i) {
    const typename K::Terms t = b.terms[i];
    ed[i] = K::dd(t, d, r, a, x[i]);
    er[i] = K::dr(t, d, r, a, x[i]);
    ea[i] = K::da(t, d, r, a, x[i]);
    e[i] = K::energy(t, d, r, a, x[i]);
  }
}

// The points from k on (up to last) that share k's shape and fit in a
// block; 0 when fewer than are worth one.
inline std::size_t block_points(const PairTable& pairs, int k, int last) {
  const std::size_t most =
      std::min(kBlockPoints, static_cast<std::size_t>(last - k + 1));
  if (most < kFewestBlockPoints) return 0;
  const std::uint32_t shape = pairs.shape_number(k);
  const auto same = [&](std::size_t p) {
    return pairs.shape_number(k + static_cast<int>(p)) == shape;
  };
  if (!same(kFewestBlockPoints - 1)) return 0;
  std::size_t size = 0;
  for (const PairTable::Group& group : pairs.groups(k)) size += group.count;
  const std::size_t fit =
      std::min(most, size > 0 ? kBlockValues / size : kBlockPoints);
  if (fit < kFewestBlockPoints) return 0;
  std::size_t points = 1;
  while (points < fit && same(points)) ++points;
  return points < kFewestBlockPoints ? 0 : points;
}

// Points k..k + points - 1 of g as one block; the arguments as for
// point_sums_body, with energies and slot's n counted from k. Whether a
// group has sums is asked of point k alone: it depends on the group.
template <class K, class Slot>
TARNEL_INLINE void add_block(const Globe& g, int k, std::size_t points,
                             bool derivatives, double* energies, Slot slot,
                             ShapeBlock<K>& b) {
  const std::size_t m = points;
  for (std::size_t p = 0; p < m; ++p) {
    std::size_t s = 0;
    for (const PairTable::Group& group :
         g.pairs.groups(k + static_cast<int>(p))) {
      const std::span<const double> xs = g.pairs.distances(group);
      for (std::size_t i = 0; i < xs.size(); ++i) b.x[(s + i) * m + p] = xs[i];
      s += xs.size();
    }
  }
  double f[kBlockPoints], fd[kBlockPoints], fr[kBlockPoints], fa[kBlockPoints];
  DerivativeSums* to[kBlockPoints];
  std::fill(f, f + m, 0.0);
  const PairTable::Groups groups = g.pairs.groups(k);
  std::size_t s = 0;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const PairTable::Group group = groups[index];
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const bool has_sums =
        derivatives && slot(std::size_t{0}, index, group) != nullptr;
    const std::size_t from = s * m, count = group.count * m;
    block_values<K>(b, from, count, d, r, a, has_sums);
    for (std::size_t i = from; i < from + count; i += m) {
      for (std::size_t p = 0; p < m; ++p) f[p] = f[p] + b.e[i + p];
    }
    s += group.count;
    if (!has_sums) continue;
    for (std::size_t p = 0; p < m; ++p) {
      to[p] = slot(p, index, g.pairs.groups(k + static_cast<int>(p))[index]);
      fd[p] = to[p]->fd;
      fr[p] = to[p]->fr;
      fa[p] = to[p]->fa;
    }
    for (std::size_t i = from; i < from + count; i += m) {
      for (std::size_t p = 0; p < m; ++p) {
        fd[p] = fd[p] + b.ed[i + p];
        fr[p] = fr[p] + b.er[i + p];
        fa[p] = fa[p] + b.ea[i + p];
      }
    }
    for (std::size_t p = 0; p < m; ++p) *to[p] = {fd[p], fr[p], fa[p]};
  }
  std::copy(f, f + m, energies);
}

// Adds `count` distances of one group at (d, r, a) to the batch, after
// its distances so far, and with `to` their sums to that entry's; they
// belong to the point of the batch's last point run.
TARNEL_INLINE void add_group_run(PointBatch& b, DerivativeSums* to, double d,
                                 double r, double a, std::size_t count) {
  b.own[b.owns] = {to, b.n, count};
  b.owns += to != nullptr ? 1 : 0;
  constexpr std::size_t kSlack = PointBatch::kSlack;
  std::size_t i = 0;
  do {
    for (std::size_t l = 0; l < kSlack; ++l) {
      b.d[b.n + i + l] = d;
      b.r[b.n + i + l] = r;
      b.a[b.n + i + l] = a;
    }
    i += kSlack;
  } while (i < count);
  b.n += count;
  b.point[b.points - 1].count += count;
}

// A group of the point of `energy` as a batch of its own, after the
// distances before it; with `to` its sums go there.
template <class K>
TARNEL_INLINE void add_group_alone(PointBatch& b, bool derivatives,
                                   double* energy, DerivativeSums* to,
                                   double d, double r, double a,
                                   std::span<const double> xs) {
  flush_batch<K>(b, derivatives);
  b.point[b.points++] = {energy, 0, 0};
  // Out of line: inlined here, the group bodies run slower.
  *energy = to != nullptr
                ? add_energies_and_derivatives<K>(*energy, *to, d, r, a, xs)
                : add_energies<K>(*energy, d, r, a, xs);
}

// Point k of g, whose `size` distances lie one after the other, into the
// batch: after the batch's distances when they go on from there in the
// table and fit, else in a batch begun afresh, so that no group needs a
// check of its own. Its energy goes to `energy` (zeroed), and with
// `derivatives` the sums of each group for which slot(index of the group,
// group) is not null.
template <class K, class Slot>
TARNEL_INLINE void add_tiled_point(const Globe& g, int k, std::size_t size,
                                   bool derivatives, double* energy,
                                   const double* table, const double* ds,
                                   const double* rs, const double* as,
                                   Slot slot, PointBatch& b) {
  const std::size_t at = g.pairs.first_distance(k);
  if (b.points == kPointsBatch || size > kPointsBatch - b.n ||
      (b.n > 0 && at != b.start + b.n)) {
    flush_batch<K>(b, derivatives);
  }
  if (b.n == 0) {
    b.start = at;
    b.x = table + at;
  }
  b.point[b.points++] = {energy, b.n, 0};
  std::size_t index = 0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const std::size_t entry = g.d.index(group.i, group.j);
    const double d = ds[entry], r = rs[entry], a = as[entry];
    DerivativeSums* const to = derivatives ? slot(index++, group) : nullptr;
    if (group.count >= kLongGroup) {
      // The batch goes on after it.
      add_group_alone<K>(b, derivatives, energy, to, d, r, a,
                         g.pairs.distances(group));
      b.start = group.first + group.count;
      b.x = table + b.start;
      continue;
    }
    if (group.count > 0) add_group_run(b, to, d, r, a, group.count);
  }
}

// Points first..last of g: energies[n] of point first + n, and with
// `derivatives` the derivative sums of each group for which
// slot(n, index of the group in its point, group) is not null, added
// there (the caller zeroes them).
template <class K, class Slot>
TARNEL_INLINE void point_sums_body(const Globe& g, int first, int last,
                                   bool derivatives, double* energies,
                                   Slot slot) {
  PointBatch b;
  ShapeBlock<K> block;
  const double* const table =
      g.pairs.distances(PairTable::Group{0, 0, 0, g.pairs.distance_count()})
          .data();
  // d, r and a share their extents.
  const double* const ds = g.d.all().data();
  const double* const rs = g.r.all().data();
  const double* const as = g.a.all().data();
  for (int k = first; k <= last; ++k) {
    const std::size_t points = block_points(g.pairs, k, last);
    if (points > 0) {
      const std::size_t n = static_cast<std::size_t>(k - first);
      add_block<K>(
          g, k, points, derivatives, energies + n,
          [&](std::size_t p, std::size_t index, const PairTable::Group& group) {
            return slot(n + p, index, group);
          },
          block);
      k += static_cast<int>(points) - 1;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(k - first);
    double* const energy = energies + n;
    *energy = 0.0;
    const std::size_t size = g.pairs.tiled_count(k);
    if (size <= kPointsBatch) {
      add_tiled_point<K>(g, k, size, derivatives, energy, table, ds, rs, as,
                         [&](std::size_t index, const PairTable::Group& group) {
                           return slot(n, index, group);
                         },
                         b);
      continue;
    }
    // Each long group ends the batch: a large point's short groups join it
    // only when there are enough of them between its long groups, else
    // every group of the point goes on its own.
    std::size_t shorts = 0, longs = 0;
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      ++(group.count >= kLongGroup ? longs : shorts);
    }
    const std::size_t alone = shorts >= 2 * (longs + 1) ? kLongGroup : 0;
    if (b.points == kPointsBatch) flush_batch<K>(b, derivatives);
    b.point[b.points++] = {energy, b.n, 0};
    std::size_t index = 0;
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      const std::size_t entry = g.d.index(group.i, group.j);
      const double d = ds[entry], r = rs[entry], a = as[entry];
      DerivativeSums* const to =
          derivatives ? slot(n, index++, group) : nullptr;
      if (group.count >= alone) {
        add_group_alone<K>(b, derivatives, energy, to, d, r, a,
                           g.pairs.distances(group));
        continue;
      }
      for (std::size_t done = 0; done < group.count;) {
        const std::size_t at = group.first + done;
        // The batch goes on only where its range of the table does.
        if (b.n == kPointsBatch || (b.n > 0 && at != b.start + b.n)) {
          flush_batch<K>(b, derivatives);
          b.point[b.points++] = {energy, 0, 0};
        }
        if (b.n == 0) {
          b.start = at;
          b.x = table + at;
        }
        const std::size_t count =
            std::min(group.count - done, kPointsBatch - b.n);
        add_group_run(b, to, d, r, a, count);
        done += count;
      }
    }
  }
  flush_batch<K>(b, derivatives);
}

// Points first..last of g: energies[n] of point first + n, and with
// `derivatives` sums[n nopt + j - 1] the derivative sums of entry j.
template <class K>
TARNEL_INLINE void point_energies_body(const Globe& g, int first, int last,
                                       bool derivatives, double* energies,
                                       DerivativeSums* sums) {
  const std::size_t nopt = g.nopt > 0 ? static_cast<std::size_t>(g.nopt) : 0;
  if (derivatives) {
    std::fill(sums, sums + static_cast<std::size_t>(last - first + 1) * nopt,
              DerivativeSums{});
  }
  point_sums_body<K>(
      g, first, last, derivatives, energies,
      [&](std::size_t n, std::size_t, const PairTable::Group& group) {
        const bool own =
            (group.i <= g.nopt) & (group.j == own_column(g, group.i));
        return own ? sums + n * nopt + static_cast<std::size_t>(group.i - 1)
                   : nullptr;
      });
}

// Points first..last of g: energies[n] of point first + n and the
// derivative sums of every group of it, the group of index i in its point
// at sums[offsets[n] + i] (the caller zeroes them).
template <class K>
TARNEL_INLINE void group_sums_body(const Globe& g, int first, int last,
                                   double* energies, DerivativeSums* sums,
                                   const std::size_t* offsets) {
  point_sums_body<K>(
      g, first, last, true, energies,
      [&](std::size_t n, std::size_t i, const PairTable::Group&) {
        return sums + offsets[n] + i;
      });
}

template <class K>
void group_sums_plain(const Globe& g, int first, int last, double* energies,
                      DerivativeSums* sums, const std::size_t* offsets) {
  group_sums_body<K>(g, first, last, energies, sums, offsets);
}

#ifdef TARNEL_SUMS_AVX2
template <class K>
TARNEL_AVX2 void group_sums_avx2(const Globe& g, int first, int last,
                                 double* energies, DerivativeSums* sums,
                                 const std::size_t* offsets) {
  group_sums_body<K>(g, first, last, energies, sums, offsets);
}
#endif

template <class K>
void add_point_group_sums(const Globe& g, int first, int last, double* energies,
                          DerivativeSums* sums, const std::size_t* offsets) {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) {
    group_sums_avx2<K>(g, first, last, energies, sums, offsets);
    return;
  }
#endif
  group_sums_plain<K>(g, first, last, energies, sums, offsets);
}

template <class K>
void point_energies_plain(const Globe& g, int first, int last, bool derivatives,
                          double* energies, DerivativeSums* sums) {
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
