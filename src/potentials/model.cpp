#include "potentials/model.h"

namespace tarnel {

double model_energy(const Form& form, int k, const Globe& g, Derivatives how,
                    std::span<DerivativeSums> sums, double h) {
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const std::span<const double> xs = g.pairs.distances(group);
    const bool own = how != Derivatives::none && group.i <= g.nopt &&
                     group.j == own_column(g, group.i);
    if (!own) {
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

}  // namespace tarnel
