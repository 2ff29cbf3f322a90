/*
 * Scans the pair distances of the data points to find how far they reach, and from that picks a
 * cutoff or measures what a given cutoff would drop.
 */
#include "report/data_reach.h"

#include <algorithm>
#include <cmath>

namespace tarnel {

DataReach data_reach(const Record& rec) {
  const Globe& g = rec.g;
  DataReach r;
  double nearest = INFINITY;
  for (int k = 1; k <= g.nmole && k <= static_cast<int>(rec.model.size());
       ++k) {
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      for (double x : g.pairs.distances(group)) {
        nearest = std::min(nearest, x);
        r.farthest = std::max(r.farthest, x);
      }
    }
  }
  // Infinity survives only when no distance was filed, and is reported as 0.
  r.nearest = std::isfinite(nearest) ? nearest : 0;
  r.farthest_any = std::max(rec.farthest_pair, r.farthest);
  return r;
}

double cutoff_beyond(const DataReach& reach) {
  // Floor plus one is strictly beyond the farthest pair even for a whole number: 7.0 and 7.3 both
  // give 8.
  return std::max(1.0, std::floor(reach.farthest_any) + 1.0);
}

CutoffLoss cutoff_loss(const Record& rec, const Form& form, double cutoff) {
  const Globe& g = rec.g;
  CutoffLoss loss;
  for (int k = 1; k <= g.nmole && k <= static_cast<int>(rec.model.size());
       ++k) {
    double lost = 0, size = 0;
    for (const PairTable::Group& group : g.pairs.groups(k)) {
      const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                   a = g.a(group.i, group.j);
      for (double x : g.pairs.distances(group)) {
        const double e = form.energy(d, r, a, x);
        size += std::fabs(e);
        if (x >= cutoff) lost += e;
      }
    }
    // Dropped terms may cancel in lost but not in size: energies 3 and -1 with the second dropped
    // give 1/4. The strict comparison keeps the earliest point on a tie.
    if (lost != 0 && size > 0 && std::fabs(lost) / size > loss.share) {
      loss.share = std::fabs(lost) / size;
      loss.point = k;
    }
  }
  return loss;
}

}  // namespace tarnel
