/*
 * Numbers points by curve, turns those numbers into folds, and copies chosen points into a Globe
 * of their own. Ids come from curve_ids, run on one stretch of equal `set` values at a time, and a
 * fold depends on the group number alone, so points of one group stay together. The flag form of
 * training_points hands over to the one with copy counts.
 */
#include "fitting/folds.h"

#include <algorithm>

#include "geometry/curves.h"

namespace tarnel {

std::vector<int> point_groups(const std::vector<std::size_t>& signatures,
                              const std::vector<double>& separations,
                              const std::vector<int>& set,
                              const std::vector<MoleculeShape>& shapes) {
  const std::size_t n = std::min(signatures.size(), separations.size());
  std::vector<int> groups;
  groups.reserve(n);
  int next = 0;
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first;
    // An empty `set` makes all points one stretch; otherwise a stretch ends where the value
    // changes.
    while (last + 1 < n && (set.empty() || set[last + 1] == set[first])) {
      ++last;
    }
    const std::vector<std::size_t> sig(signatures.begin() + first,
                                       signatures.begin() + last + 1);
    const std::vector<double> sep(separations.begin() + first,
                                  separations.begin() + last + 1);
    std::vector<MoleculeShape> shape;
    // `shapes` may be empty or shorter than the points, so the slice is cut at its end.
    if (first < shapes.size()) {
      shape.assign(shapes.begin() + first,
                   shapes.begin() + std::min(last + 1, shapes.size()));
    }
    int top = -1;
    for (int id : curve_ids(sig, sep, shape)) {
      groups.push_back(next + id);
      top = std::max(top, id);
    }
    // Ids restart in each stretch: after ids 0, 0, 1 top is 1 and next goes from 0 to 2, so the
    // following stretch's id 0 becomes group 2.
    next += top + 1;
    first = last + 1;
  }
  return groups;
}

std::vector<int> point_folds(const std::vector<int>& groups, int k) {
  std::vector<int> folds;
  folds.reserve(groups.size());
  for (int g : groups) folds.push_back(g % k);
  return folds;
}

int group_count(const std::vector<int>& groups) {
  int top = -1;
  for (int g : groups) top = std::max(top, g);
  return top + 1;
}

Globe training_points(const Globe& g, const std::vector<bool>& take) {
  std::vector<int> copies(take.size());
  for (std::size_t k = 0; k < take.size(); ++k) copies[k] = take[k] ? 1 : 0;
  return training_points(g, copies);
}

Globe training_points(const Globe& g, const std::vector<int>& copies) {
  Globe t;
  t.npara = g.npara;
  t.nopt = g.nopt;
  t.numcord = g.numcord;
  t.ifcombrul = g.ifcombrul;
  t.d = g.d;
  t.r = g.r;
  t.a = g.a;
  t.gd = g.gd;
  t.gr = g.gr;
  t.ga = g.ga;
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const int point = static_cast<int>(k) + 1;
    // A count of 0 leaves the point out; 2 appends it twice, each copy raising nmole.
    for (int c = 0; c < copies[k]; ++c) {
      t.e.push_back(g.e(point));
      t.w.push_back(g.w(point));
      if (k < g.eq.all().size()) t.eq.push_back(g.eq(point));
      t.pairs.begin_point();
      for (const PairTable::Group& group : g.pairs.groups(point)) {
        t.pairs.add_group(group.i, group.j, g.pairs.distances(group));
      }
      ++t.nmole;
    }
  }
  // Points count from 1, so this range covers every copy.
  t.ninitial = 1;
  t.nfinal = t.nmole;
  return t;
}

}  // namespace tarnel
