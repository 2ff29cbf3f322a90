#include "fitting/residuals.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

// How the three sums of one index pair enter a row: to an entry's own
// columns, or through the rules to the columns of each optimised like pair
// of an unlike one (with the rules' partials, which depend on the
// parameters only, not on the point); or not at all. Made once per
// evaluation for every index pair. Every pair has two sides, the ones it
// lacks aimed at a spare column past the row, so that adding a group takes
// no branch: the kinds of consecutive groups follow no pattern.
class RowRecipes {
 public:
  explicit RowRecipes(const Globe& g)
      : columns_(static_cast<std::size_t>(std::max(entry_columns(g), 0))),
        spare_(3 * static_cast<std::size_t>(std::max(g.nopt, 0))) {
    const int rows = std::max(g.npara, 0);
    table_.resize(static_cast<std::size_t>(rows) * columns_);
    for (int i = 1; i <= rows; ++i) {
      for (int j = 1; j <= static_cast<int>(columns_); ++j) {
        table_[index(i, j)] = recipe(g, i, j);
      }
    }
  }

  // Adds the sums s of a group of index pair (i, j) to the row, which has
  // three spare columns past its 3 nopt.
  TARNEL_INLINE void add(int i, int j, const DerivativeSums& s,
                         double* row) const {
    const Recipe& p = table_[index(i, j)];
    for (const Side& side : p.side) {
      double* c = row + side.column;
      // An entry's own pair adds its sums as they are.
      const double dr = s.fr * side.dr + s.fa * side.ra;
      c[0] = c[0] + s.fd * side.dd;
      c[1] = c[1] + (p.direct ? s.fr : dr);
      c[2] = c[2] + s.fa * side.da;
    }
  }
  // Whether a group of (i, j) reaches the row at all.
  bool reaches(int i, int j) const { return table_[index(i, j)].reaches; }
  // Columns of a row with its spare ones.
  std::size_t width() const { return spare_ + 3; }

 private:
  // d_pair/d_j, r_pair/r_j, a_pair/a_j and a_pair/r_j of one side.
  struct Side {
    std::size_t column;
    double dd, dr, da, ra;
  };
  struct Recipe {
    bool direct = false, reaches = false;
    Side side[2];
  };

  Recipe recipe(const Globe& g, int i, int j) const {
    Recipe p;
    p.side[0] = p.side[1] = {spare_, 0, 0, 0, 0};
    const int lo = std::min(i, j), hi = std::max(i, j);
    if (!g.ifcombrul || lo == hi) {
      if (i > g.nopt) return p;
      p.direct = p.reaches = true;
      p.side[0] = {3 * static_cast<std::size_t>(i - 1), 1, 1, 1, 0};
      return p;
    }
    if (lo > g.nopt) return p;
    p.reaches = true;
    const double rl = g.r(lo, lo), rh = g.r(hi, hi);
    const RulePartials pd = cbr_d_partials(g.d(lo, lo), g.d(hi, hi));
    const RulePartials pr = cbr_r_partials(rl, rh);
    const ShapePartials pa =
        cbr_a_partials(g.a(lo, lo), g.a(hi, hi), rl, rh, g.r(lo, hi));
    const struct {
      int j;
      Side side;
    } sides[] = {{lo, {0, pd.p, pr.p, pa.ai, pa.ri + pa.rij * pr.p}},
                 {hi, {0, pd.q, pr.q, pa.aj, pa.rj + pa.rij * pr.q}}};
    int n = 0;
    for (const auto& s : sides) {
      if (s.j > g.nopt) continue;
      p.side[n] = s.side;
      p.side[n++].column = 3 * static_cast<std::size_t>(s.j - 1);
    }
    return p;
  }
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i - 1) * columns_ +
           static_cast<std::size_t>(j - 1);
  }

  std::size_t columns_, spare_;
  std::vector<Recipe> table_;
};

namespace {

// The row and residual of point k of energy f, weighted by sqrt(w).
double weighted(const Globe& g, int k, double f, std::span<double> row) {
  const double root_w = std::sqrt(g.w(k));
  for (double& v : row) v = v * root_w;
  return root_w * (f - g.e(k));
}

// A row with the recipes' spare columns: the caller's own when it has room
// for them, else one of the thread's, copied to the caller's at the end.
class WideRow {
 public:
  WideRow(const RowRecipes& recipes, std::span<double> row, bool room)
      : row_(row) {
    thread_local std::vector<double> own;
    if (!room) own.resize(recipes.width());
    wide_ = room ? row.data() : own.data();
    std::fill(wide_, wide_ + recipes.width(), 0.0);
  }
  double* data() const { return wide_; }
  // The row's own columns, in the caller's row.
  std::span<double> done() const {
    if (wide_ != row_.data()) std::copy_n(wide_, row_.size(), row_.data());
    return row_;
  }

 private:
  std::span<double> row_;
  double* wide_;
};

// The row of point k from its groups' derivative sums (group i at
// sums[i]), and its residual from its energy f. `room`: the row has the
// spare columns past its own.
double row_from_sums(int k, const Globe& g, const RowRecipes& recipes,
                     const DerivativeSums* sums, double f,
                     std::span<double> row, bool room) {
  const WideRow wide(recipes, row, room);
  const DerivativeSums* s = sums;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    recipes.add(group.i, group.j, *s++, wide.data());
  }
  return weighted(g, k, f, wide.done());
}

double row_of(const Form& form, int k, const Globe& g,
              const RowRecipes& recipes, std::span<double> row) {
  const WideRow wide(recipes, row, false);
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
  return weighted(g, k, f, wide.done());
}

}  // namespace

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

void ResidualRows::run(int first, int last, std::span<double> residuals,
                       std::span<double> rows, std::size_t stride) const {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g_.nopt, 0));
  if (stride == 0) stride = width;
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
  for (std::size_t n = 0; n < count; ++n) {
    residuals[n] = row_from_sums(first + static_cast<int>(n), g_, *recipes_,
                                 sums.data() + offsets[n], residuals[n],
                                 rows.subspan(n * stride, width),
                                 stride >= recipes_->width());
  }
}

double residual_row(const Form& form, int k, const Globe& g,
                    std::span<double> row) {
  return row_of(form, k, g, RowRecipes(g), row);
}

void residuals_and_rows(const Form& form, const Globe& g,
                        std::span<double> residuals, std::span<double> rows) {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  const RowRecipes recipes(g);
  for_each_point(g.nmole, [&](int k) {
    const std::size_t at = static_cast<std::size_t>(k - 1);
    if (rows.empty()) {
      residuals[at] = std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
    } else {
      residuals[at] =
          row_of(form, k, g, recipes, rows.subspan(at * width, width));
    }
  });
}

}  // namespace tarnel
