#include "potentials/model.h"

namespace tarnel {

double model_energy(const Form& form, int k, const Globe& g) {
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    for (double x : g.pairs.distances(group)) f = f + form.energy(d, r, a, x);
  }
  return f;
}

}  // namespace tarnel
