#include "potentials/unlike_pairs.h"

#include "potentials/function.h"

namespace tarnel {

namespace {

// Entry (j, l) from the like pairs j and l, and its mirror.
void derive_pair(Globe& g, int j, int l) {
  g.d(j, l) = cbr_d(g.d(j, j), g.d(l, l));
  g.r(j, l) = cbr_r(g.r(j, j), g.r(l, l));
  g.a(j, l) = cbr_a(g.a(j, j), g.a(l, l), g.r(j, j), g.r(l, l), g.r(j, l));
  g.d(l, j) = g.d(j, l);
  g.r(l, j) = g.r(j, l);
  g.a(l, j) = g.a(j, l);
}

// Like pair j through the rules applied to itself; r first, since the
// shape rule takes the combined r.
void pass_like_pair_through_rules(Globe& g, int j) {
  g.d(j, j) = cbr_d(g.d(j, j), g.d(j, j));
  g.r(j, j) = cbr_r(g.r(j, j), g.r(j, j));
  g.a(j, j) = cbr_a(g.a(j, j), g.a(j, j), g.r(j, j), g.r(j, j), g.r(j, j));
}

void derive(Globe& g, bool through_rules) {
  for (int j = 1; j <= g.npara; ++j) {
    if (through_rules) pass_like_pair_through_rules(g, j);
    for (int l = j + 1; l <= g.npara; ++l) derive_pair(g, j, l);
  }
}

}  // namespace

void refresh_unlike_pairs(Globe& g) { derive(g, false); }

void derive_pairs_from_table(Globe& g) { derive(g, true); }

}  // namespace tarnel
