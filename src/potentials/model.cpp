/*
 * Walks the groups filed under a data point and threads one running energy through them, adding
 * derivative sums for the groups that belong to an optimised entry. Ranges of points go to the
 * form's batched routine, except with numerical derivatives, which call model_energy point by
 * point.
 */
#include "potentials/model.h"

#include <algorithm>

namespace tarnel {

double model_energy(const Form& form, int k, const Globe& g, Derivatives how,
                    std::span<DerivativeSums> sums, double h) {
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const std::span<const double> xs = g.pairs.distances(group);
    // Sums are indexed by the first index less one, so a group beyond nopt adds energy only.
    const bool own = how != Derivatives::none && group.i <= g.nopt &&
                     group.j == own_column(g, group.i);
    if (!own) {
      // Passing f in, rather than adding a group subtotal, keeps the rounding of one slot-by-slot
      // sum.
      f = form.add_energies(f, d, r, a, xs);
    } else if (how == Derivatives::analytic) {
      f = form.add_energies_and_derivatives(f, sums[group.i - 1], d, r, a, xs);
    } else {
      f = form.add_energies_and_deviations(f, sums[group.i - 1], d, r, a, xs,
                                           h);
    }
  }
  return f;
}

void model_energies(const Form& form, int first, int last, const Globe& g,
                    Derivatives how, double* energies, DerivativeSums* sums,
                    double h) {
  if (how != Derivatives::numerical) {
    form.add_point_energies(g, first, last, how == Derivatives::analytic,
                            energies, sums);
    return;
  }
  // Each distance's shifted terms already make a batch of their own.
  const std::size_t nopt = static_cast<std::size_t>(std::max(g.nopt, 0));
  for (int k = first; k <= last; ++k) {
    const std::size_t n = static_cast<std::size_t>(k - first);
    // With nopt = 3, point first + 2 gets sums[6] to sums[8].
    const std::span<DerivativeSums> own(sums + n * nopt, nopt);
    // model_energy does not clear its sums.
    std::fill(own.begin(), own.end(), DerivativeSums{});
    energies[n] = model_energy(form, k, g, how, own, h);
  }
}

}  // namespace tarnel
