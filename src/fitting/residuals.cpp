#include "fitting/residuals.h"

#include <algorithm>
#include <cmath>

#include "core/threads.h"
#include "potentials/model.h"
#include "potentials/group_sums.h"
#include "potentials/rule_derivatives.h"

namespace tarnel {

namespace {

Array2<double>& matrix(Globe& g, int p) {
  return p == 0 ? g.d : p == 1 ? g.r : g.a;
}
const Array2<double>& matrix(const Globe& g, int p) {
  return p == 0 ? g.d : p == 1 ? g.r : g.a;
}

// Adds the sums of an unlike pair (lo, hi), lo < hi, to both like pairs
// it is derived from, as far as they are optimised.
void add_through_rules(const Globe& g, int lo, int hi, const DerivativeSums& s,
                       std::span<double> row) {
  const double dl = g.d(lo, lo), dh = g.d(hi, hi);
  const double rl = g.r(lo, lo), rh = g.r(hi, hi);
  const double al = g.a(lo, lo), ah = g.a(hi, hi);
  const RulePartials pd = cbr_d_partials(dl, dh);
  const RulePartials pr = cbr_r_partials(rl, rh);
  const ShapePartials pa = cbr_a_partials(al, ah, rl, rh, g.r(lo, hi));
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

}  // namespace

double& entry_parameter(Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

double entry_parameter(const Globe& g, int j, int p) {
  return matrix(g, p)(j, own_column(g, j));
}

double residual_row(const Form& form, int k, const Globe& g,
                    std::span<double> row) {
  std::fill(row.begin(), row.end(), 0.0);
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const std::span<const double> xs = g.pairs.distances(group);
    const int lo = std::min(group.i, group.j), hi = std::max(group.i, group.j);
    const bool direct = !g.ifcombrul || lo == hi;
    if ((direct && group.i > g.nopt) || lo > g.nopt) {
      f = form.add_energies(f, d, r, a, xs);
      continue;
    }
    DerivativeSums s;
    f = form.add_energies_and_derivatives(f, s, d, r, a, xs);
    if (direct) {
      double* c = row.data() + 3 * (group.i - 1);
      c[0] = c[0] + s.fd;
      c[1] = c[1] + s.fr;
      c[2] = c[2] + s.fa;
    } else {
      add_through_rules(g, lo, hi, s, row);
    }
  }
  const double root_w = std::sqrt(g.w(k));
  for (double& v : row) v = v * root_w;
  return root_w * (f - g.e(k));
}

void residuals_and_rows(const Form& form, const Globe& g,
                        std::span<double> residuals, std::span<double> rows) {
  const std::size_t width = 3 * static_cast<std::size_t>(std::max(g.nopt, 0));
  for_each_point(g.nmole, [&](int k) {
    const std::size_t at = static_cast<std::size_t>(k - 1);
    if (rows.empty()) {
      residuals[at] = std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
    } else {
      residuals[at] =
          residual_row(form, k, g, rows.subspan(at * width, width));
    }
  });
}

}  // namespace tarnel
