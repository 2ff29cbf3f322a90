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

// The rules' partials of every unlike pair (lo, hi), lo < hi, made once
// per evaluation: they depend on the parameters only, not on the point.
struct PairPartials {
  RulePartials d, r;
  ShapePartials a;
};

}  // namespace

class RuleTable {
 public:
  // Empty unless `needed` (and in combination-rule mode).
  RuleTable(const Globe& g, bool needed)
      : n_(g.ifcombrul && needed ? g.npara : 0) {
    table_.resize(static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_));
    for (int lo = 1; lo <= std::min(n_, g.nopt); ++lo) {
      for (int hi = lo + 1; hi <= n_; ++hi) {
        const double rl = g.r(lo, lo), rh = g.r(hi, hi);
        at(lo, hi) = {
            cbr_d_partials(g.d(lo, lo), g.d(hi, hi)), cbr_r_partials(rl, rh),
            cbr_a_partials(g.a(lo, lo), g.a(hi, hi), rl, rh, g.r(lo, hi))};
      }
    }
  }
  const PairPartials& operator()(int lo, int hi) const {
    return table_[index(lo, hi)];
  }

 private:
  PairPartials& at(int lo, int hi) { return table_[index(lo, hi)]; }
  std::size_t index(int lo, int hi) const {
    return static_cast<std::size_t>(lo - 1) * static_cast<std::size_t>(n_) +
           static_cast<std::size_t>(hi - 1);
  }
  int n_;
  std::vector<PairPartials> table_;
};

namespace {

// Adds the sums of an unlike pair (lo, hi), lo < hi, to both like pairs
// it is derived from, as far as they are optimised.
void add_through_rules(const Globe& g, const PairPartials& pp, int lo, int hi,
                       const DerivativeSums& s, std::span<double> row) {
  const RulePartials& pd = pp.d;
  const RulePartials& pr = pp.r;
  const ShapePartials& pa = pp.a;
  const struct {
    int j;
    double dd, dr, da, ra;  // d_pair/d_j, r_pair/r_j, a_pair/a_j, a_pair/r_j
  } sides[] = {{lo, pd.p, pr.p, pa.ai, pa.ri + pa.rij * pr.p},
               {hi, pd.q, pr.q, pa.aj, pa.rj + pa.rij * pr.q}};
  for (const auto& side : sides) {
    if (side.j > g.nopt) continue;
    double* c = row.data() + 3 * (side.j - 1);
    c[0] = c[0] + s.fd * side.dd;
    c[1] = c[1] + (s.fr * side.dr + s.fa * side.ra);
    c[2] = c[2] + s.fa * side.da;
  }
}

// Whether a group's sums reach the row: an optimised entry's own pair, or
// an unlike pair of which an optimised type is a side.
bool reaches_row(const Globe& g, const PairTable::Group& group) {
  const int lo = std::min(group.i, group.j);
  const bool direct = !g.ifcombrul || lo == std::max(group.i, group.j);
  return !((direct && group.i > g.nopt) || lo > g.nopt);
}

// Adds one group's derivative sums to the row: directly, or through the
// rules to both like pairs of an unlike one.
void add_group(const Globe& g, const RuleTable& rules,
               const PairTable::Group& group, const DerivativeSums& s,
               std::span<double> row) {
  const int lo = std::min(group.i, group.j), hi = std::max(group.i, group.j);
  if (!g.ifcombrul || lo == hi) {
    double* c = row.data() + 3 * (group.i - 1);
    c[0] = c[0] + s.fd;
    c[1] = c[1] + s.fr;
    c[2] = c[2] + s.fa;
  } else {
    add_through_rules(g, rules(lo, hi), lo, hi, s, row);
  }
}

// The row and residual of point k of energy f, weighted by sqrt(w).
double weighted(const Globe& g, int k, double f, std::span<double> row) {
  const double root_w = std::sqrt(g.w(k));
  for (double& v : row) v = v * root_w;
  return root_w * (f - g.e(k));
}

// The row of point k from its groups' derivative sums (group i at
// sums[i]), and its residual from its energy f.
double row_from_sums(int k, const Globe& g, const RuleTable& rules,
                     const DerivativeSums* sums, double f,
                     std::span<double> row) {
  std::fill(row.begin(), row.end(), 0.0);
  std::size_t index = 0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const DerivativeSums& s = sums[index++];
    if (reaches_row(g, group)) add_group(g, rules, group, s, row);
  }
  return weighted(g, k, f, row);
}

double row_of(const Form& form, int k, const Globe& g, const RuleTable& rules,
              std::span<double> row) {
  std::fill(row.begin(), row.end(), 0.0);
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const std::span<const double> xs = g.pairs.distances(group);
    if (!reaches_row(g, group)) {
      f = form.add_energies(f, d, r, a, xs);
      continue;
    }
    DerivativeSums s;
    f = form.add_energies_and_derivatives(f, s, d, r, a, xs);
    add_group(g, rules, group, s, row);
  }
  return weighted(g, k, f, row);
}

}  // namespace

double& entry_parameter(Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

double entry_parameter(const Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

ResidualRows::ResidualRows(const Form& form, const Globe& g)
    : form_(form), g_(g), rules_(std::make_unique<RuleTable>(g, true)) {}

ResidualRows::~ResidualRows() = default;

double ResidualRows::operator()(int k, std::span<double> row) const {
  return row_of(form_, k, g_, *rules_, row);
}

void ResidualRows::run(int first, int last, std::span<double> residuals,
                       std::span<double> rows) const {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g_.nopt, 0));
  const std::size_t count = static_cast<std::size_t>(last - first + 1);
  thread_local std::vector<std::size_t> offsets;
  thread_local std::vector<DerivativeSums> sums;
  offsets.resize(count + 1);
  offsets[0] = 0;
  for (std::size_t n = 0; n < count; ++n) {
    std::size_t groups = 0;
    for ([[maybe_unused]] const PairTable::Group& group :
         g_.pairs.groups(first + static_cast<int>(n))) {
      ++groups;
    }
    offsets[n + 1] = offsets[n] + groups;
  }
  sums.assign(offsets[count], DerivativeSums{});
  form_.add_point_group_sums(g_, first, last, residuals.data(), sums.data(),
                             offsets.data());
  for (std::size_t n = 0; n < count; ++n) {
    residuals[n] = row_from_sums(first + static_cast<int>(n), g_, *rules_,
                                 sums.data() + offsets[n], residuals[n],
                                 rows.subspan(n * width, width));
  }
}

double residual_row(const Form& form, int k, const Globe& g,
                    std::span<double> row) {
  return row_of(form, k, g, RuleTable(g, true), row);
}

void residuals_and_rows(const Form& form, const Globe& g,
                        std::span<double> residuals, std::span<double> rows) {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  const RuleTable rules(g, !rows.empty());
  for_each_point(g.nmole, [&](int k) {
    const std::size_t at = static_cast<std::size_t>(k - 1);
    if (rows.empty()) {
      residuals[at] = std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
    } else {
      residuals[at] =
          row_of(form, k, g, rules, rows.subspan(at * width, width));
    }
  });
}

}  // namespace tarnel
