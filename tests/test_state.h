// The one fitting state the unit tests build: npara entries in either mode,
// nmole points with unit weights, the gradient of nopt entries, and every
// entry's parameters set with the unlike pairs derived as a run derives them.
#pragma once

#include <array>
#include <vector>

#include "core/globe.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

inline Globe test_state(bool ifcombrul,
                        const std::vector<std::array<double, 3>>& entries,
                        int nopt = 0, int nmole = 1, int numcord = 10) {
  Globe g;
  g.ifcombrul = ifcombrul;
  g.npara = static_cast<int>(entries.size());
  g.nopt = nopt;
  g.nmole = nmole;
  g.numcord = numcord;
  const int columns = entry_columns(g);
  for (Array2<double>* m : {&g.d, &g.r, &g.a}) {
    *m = Array2<double>(g.npara, columns);
  }
  for (int i = 1; i <= g.npara; ++i) {
    const auto& [d, r, a] = entries[static_cast<std::size_t>(i - 1)];
    g.d(i, own_column(g, i)) = d;
    g.r(i, own_column(g, i)) = r;
    g.a(i, own_column(g, i)) = a;
  }
  if (ifcombrul) refresh_unlike_pairs(g);
  for (Array1<double>* v : {&g.gd, &g.gr, &g.ga}) *v = Array1<double>(nopt);
  g.e = Array1<double>(nmole);
  g.w = Array1<double>(nmole);
  g.eq = Array1<double>(nmole);
  for (int k = 1; k <= nmole; ++k) g.w(k) = 1.0;
  return g;
}

}  // namespace tarnel
