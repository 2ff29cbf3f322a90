#include "fitting/residuals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/threads.h"
#include "potentials/group_sums.h"
#include "potentials/model.h"
#include "potentials/rule_derivatives.h"

namespace tarnel {

namespace {

Array2<double>& matrix(Globe& g, int p) {
  return p == 0 ? g.d : p == 1 ? g.r : g.a;
}
const Array2<double>& matrix(const Globe& g, int p) {
  return p == 0 ? g.d : p == 1 ? g.r : g.a;
}

using Lanes = double __attribute__((vector_size(32)));

// c[0..3] += v, the lanes on their own.
TARNEL_INLINE void add_lanes(double* c, const Lanes& v) {
  Lanes sum;
  std::memcpy(&sum, c, sizeof sum);
  sum = sum + v;
  std::memcpy(c, &sum, sizeof sum);
}

}  // namespace

// How the three sums of one index pair enter a wide row: to an entry's own
// columns, or through the rules to the columns of each optimised like pair
// of an unlike one (with the rules' partials, which depend on the
// parameters only, not on the point); or not at all. Made once per
// evaluation for every index pair. Every pair has two sides, the ones it
// lacks aimed at the scratch columns, so that adding a group takes no
// branch: the kinds of consecutive groups follow no pattern. A side adds
// the vector (fd dd, fr dr + fa ra, fa da, 0) to its entry's four columns;
// the zeros it adds elsewhere change no sum, which starts at +0 and so is
// never -0.
class RowRecipes {
 public:
  explicit RowRecipes(const Globe& g)
      : columns_(static_cast<std::size_t>(std::max(entry_columns(g), 0))),
        scratch_(4 * static_cast<std::size_t>(std::max(g.nopt, 0))) {
    const int rows = std::max(g.npara, 0);
    table_.resize(static_cast<std::size_t>(rows) * columns_);
    for (int i = 1; i <= rows; ++i) {
      for (int j = 1; j <= static_cast<int>(columns_); ++j) {
        table_[index(i, j)] = recipe(g, i, j);
      }
    }
  }

  struct Recipe;
  // The recipe of index pair (i, j).
  const Recipe& of(int i, int j) const { return table_[index(i, j)]; }

  // Adds the sums s of a group of index pair (i, j), or of recipe p, to
  // the wide row.
  TARNEL_INLINE void add(int i, int j, const DerivativeSums& s,
                         double* row) const {
    add(of(i, j), s, row);
  }
  TARNEL_INLINE static void add(const Recipe& p, const DerivativeSums& s,
                                double* row) {
    const Lanes sums = {s.fd, s.fr, s.fa, 0.0};
    const Lanes shape = {0.0, s.fa, 0.0, 0.0};
    for (const Side& side : p.side) {
      double* c = row + side.column;
      Lanes factors, shapes;
      std::memcpy(&factors, side.factors, sizeof factors);
      std::memcpy(&shapes, side.shape, sizeof shapes);
      const Lanes ruled = sums * factors + shape * shapes;
      // An entry's own pair adds its sums as they are.
      const Lanes v = p.direct ? sums : ruled;
      add_lanes(c, v);
    }
  }
  // Whether a group of (i, j) reaches the row at all.
  bool reaches(int i, int j) const { return table_[index(i, j)].reaches; }

 private:
  // (d_pair/d_j, r_pair/r_j, a_pair/a_j, 0) and (0, a_pair/r_j, 0, 0) of
  // one side.
  struct Side {
    double factors[4], shape[4];
    std::size_t column;
  };

 public:
  struct Recipe {
    Side side[2];
    bool direct = false, reaches = false;
  };

 private:
  Recipe recipe(const Globe& g, int i, int j) const {
    Recipe p;
    p.side[0] = p.side[1] = {{0, 0, 0, 0}, {0, 0, 0, 0}, scratch_};
    const int lo = std::min(i, j), hi = std::max(i, j);
    if (!g.ifcombrul || lo == hi) {
      if (i > g.nopt) return p;
      p.direct = p.reaches = true;
      p.side[0].column = 4 * static_cast<std::size_t>(i - 1);
      return p;
    }
    if (lo > g.nopt) return p;
    p.reaches = true;
    const double rl = g.r(lo, lo), rh = g.r(hi, hi);
    const RulePartials pd = cbr_d_partials(g.d(lo, lo), g.d(hi, hi));
    const RulePartials pr = cbr_r_partials(rl, rh);
    const ShapePartials pa =
        cbr_a_partials(g.a(lo, lo), g.a(hi, hi), rl, rh, g.r(lo, hi));
    const Side sides[] = {
        {{pd.p, pr.p, pa.ai, 0.0},
         {0.0, pa.ri + pa.rij * pr.p, 0.0, 0.0},
         4 * static_cast<std::size_t>(lo - 1)},
        {{pd.q, pr.q, pa.aj, 0.0},
         {0.0, pa.rj + pa.rij * pr.q, 0.0, 0.0},
         4 * static_cast<std::size_t>(hi - 1)}};
    int n = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0 ? lo : hi) <= g.nopt) p.side[n++] = sides[k];
    }
    return p;
  }
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i - 1) * columns_ +
           static_cast<std::size_t>(j - 1);
  }

  std::size_t columns_, scratch_;
  std::vector<Recipe> table_;
};

namespace {

// The residual of point k of energy f, and its wide row weighted, by
// sqrt(w).
TARNEL_INLINE double weighted(const Globe& g, int k, double f, double* row,
                              std::size_t width) {
  const double root_w = std::sqrt(g.w(k));
  const Lanes w = {root_w, root_w, root_w, root_w};
  for (std::size_t c = 0; c < width; c += 4) {
    Lanes v;
    std::memcpy(&v, row + c, sizeof v);
    v = v * w;
    std::memcpy(row + c, &v, sizeof v);
  }
  return root_w * (f - g.e(k));
}

// Points first.. of count, their group sums at sums + offsets[n]: the
// residuals over their energies, and the wide rows.
TARNEL_INLINE void rows_from_sums_body(const Globe& g,
                                       const RowRecipes& recipes, int first,
                                       std::size_t count,
                                       const DerivativeSums* sums,
                                       const std::size_t* offsets,
                                       double* residuals, double* rows,
                                       std::size_t width) {
  std::fill(rows, rows + count * width, 0.0);
  for (std::size_t n = 0; n < count;) {
    // Consecutive points of one shape (a curve) side by side: each group's
    // recipe looked up once, and the rows, which do not depend on each
    // other, made together.
    const int k = first + static_cast<int>(n);
    const std::uint32_t shape = g.pairs.shape_number(k);
    std::size_t end = n + 1;
    while (end < count &&
           g.pairs.shape_number(first + static_cast<int>(end)) == shape) {
      ++end;
    }
    std::size_t index = 0;
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      const RowRecipes::Recipe& p = recipes.of(group.i, group.j);
      for (std::size_t m = n; m < end; ++m) {
        RowRecipes::add(p, sums[offsets[m] + index], rows + m * width);
      }
      ++index;
    }
    for (std::size_t m = n; m < end; ++m) {
      residuals[m] = weighted(g, first + static_cast<int>(m), residuals[m],
                              rows + m * width, width);
    }
    n = end;
  }
}

void rows_from_sums_plain(const Globe& g, const RowRecipes& recipes,
                          int first, std::size_t count,
                          const DerivativeSums* sums,
                          const std::size_t* offsets, double* residuals,
                          double* rows, std::size_t width) {
  rows_from_sums_body(g, recipes, first, count, sums, offsets, residuals,
                      rows, width);
}

#ifdef TARNEL_SUMS_AVX2
// Four lanes wide; no product is fused, so the same bits.
TARNEL_AVX2 void rows_from_sums_avx2(const Globe& g, const RowRecipes& recipes,
                                     int first, std::size_t count,
                                     const DerivativeSums* sums,
                                     const std::size_t* offsets,
                                     double* residuals, double* rows,
                                     std::size_t width) {
  rows_from_sums_body(g, recipes, first, count, sums, offsets, residuals,
                      rows, width);
}
#endif

void rows_from_sums(const Globe& g, const RowRecipes& recipes, int first,
                    std::size_t count, const DerivativeSums* sums,
                    const std::size_t* offsets, double* residuals,
                    double* rows, std::size_t width) {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) {
    rows_from_sums_avx2(g, recipes, first, count, sums, offsets, residuals,
                        rows, width);
    return;
  }
#endif
  rows_from_sums_plain(g, recipes, first, count, sums, offsets, residuals,
                       rows, width);
}

// A wide row's own columns in a row of 3 nopt.
void narrow(const double* wide, std::span<double> row) {
  for (std::size_t c = 0; c < row.size(); ++c) row[c] = wide[wide_column(c)];
}

double row_of(const Form& form, int k, const Globe& g,
              const RowRecipes& recipes, std::span<double> row) {
  thread_local std::vector<double> wide;
  wide.assign(wide_row_width(g), 0.0);
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const std::span<const double> xs = g.pairs.distances(group);
    if (!recipes.reaches(group.i, group.j)) {
      f = form.add_energies(f, d, r, a, xs);
      continue;
    }
    DerivativeSums s;
    f = form.add_energies_and_derivatives(f, s, d, r, a, xs);
    recipes.add(group.i, group.j, s, wide.data());
  }
  const double residual = weighted(g, k, f, wide.data(), wide.size());
  narrow(wide.data(), row);
  return residual;
}

}  // namespace

std::size_t wide_row_width(const Globe& g) {
  return 4 * static_cast<std::size_t>(std::max(g.nopt, 0)) + 4;
}

double& entry_parameter(Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

double entry_parameter(const Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

ResidualRows::ResidualRows(const Form& form, const Globe& g)
    : form_(form), g_(g), recipes_(std::make_unique<RowRecipes>(g)) {}

ResidualRows::~ResidualRows() = default;

double ResidualRows::operator()(int k, std::span<double> row) const {
  return row_of(form_, k, g_, *recipes_, row);
}

void ResidualRows::run_wide(int first, int last, std::span<double> residuals,
                            std::span<double> rows) const {
  const std::size_t count = static_cast<std::size_t>(last - first + 1);
  thread_local std::vector<std::size_t> offsets;
  thread_local std::vector<DerivativeSums> sums;
  offsets.resize(count + 1);
  offsets[0] = 0;
  for (std::size_t n = 0; n < count; ++n) {
    offsets[n + 1] =
        offsets[n] + g_.pairs.groups(first + static_cast<int>(n)).size();
  }
  sums.assign(offsets[count], DerivativeSums{});
  form_.add_point_group_sums(g_, first, last, residuals.data(), sums.data(),
                             offsets.data());
  rows_from_sums(g_, *recipes_, first, count, sums.data(), offsets.data(),
                 residuals.data(), rows.data(), wide_row_width(g_));
}

void ResidualRows::run(int first, int last, std::span<double> residuals,
                       std::span<double> rows) const {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g_.nopt, 0));
  const std::size_t wide = wide_row_width(g_);
  // A few hundred points at a time: the wide rows stay small.
  constexpr int kChunk = 256;
  thread_local std::vector<double> wide_rows;
  for (int from = first; from <= last; from += kChunk) {
    const int to = std::min(last, from + kChunk - 1);
    const std::size_t at = static_cast<std::size_t>(from - first);
    const std::size_t count = static_cast<std::size_t>(to - from + 1);
    wide_rows.resize(count * wide);
    run_wide(from, to, residuals.subspan(at, count), wide_rows);
    for (std::size_t n = 0; n < count; ++n) {
      narrow(wide_rows.data() + n * wide,
             rows.subspan((at + n) * width, width));
    }
  }
}

double residual_row(const Form& form, int k, const Globe& g,
                    std::span<double> row) {
  return row_of(form, k, g, RowRecipes(g), row);
}

void residuals_and_rows(const Form& form, const Globe& g,
                        std::span<double> residuals, std::span<double> rows) {
  if (rows.empty()) {
    for_each_point(g.nmole, [&](int k) {
      residuals[static_cast<std::size_t>(k - 1)] =
          std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
    });
    return;
  }
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  const ResidualRows batched(form, g);
  // Runs of points, their exponentials batched: the bits of one point at a
  // time.
  for_each_run(g.nmole, [&](int first, int last) {
    const std::size_t at = static_cast<std::size_t>(first - 1);
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    batched.run(first, last, residuals.subspan(at, count),
                rows.subspan(at * width, count * width));
  });
}

}  // namespace tarnel
