/*
 * Numbers data points by the curve they lie on and deals those groups to folds by remainder, so
 * that points of one group share a fold. point_groups calls curve_ids on each run of equal set
 * values (one run if set is empty); a set value that returns later starts new groups.
 */
#include "geometry/folds.h"

#include <algorithm>

#include "geometry/curves.h"

namespace tarnel {

std::vector<int> point_groups(const std::vector<std::size_t>& signatures,
                              const std::vector<double>& separations,
                              const std::vector<int>& set) {
  const std::size_t n = std::min(signatures.size(), separations.size());
  std::vector<int> groups;
  groups.reserve(n);
  int next = 0;
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first;
    while (last + 1 < n && (set.empty() || set[last + 1] == set[first])) {
      ++last;
    }
    const std::vector<std::size_t> sig(signatures.begin() + first,
                                       signatures.begin() + last + 1);
    const std::vector<double> sep(separations.begin() + first,
                                  separations.begin() + last + 1);
    int top = -1;
    for (int id : curve_ids(sig, sep)) {
      groups.push_back(next + id);
      top = std::max(top, id);
    }
    // curve_ids is called afresh for each run, so its ids are shifted: 0 1 0, then 0 1, become 0 1
    // 0 2 3.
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

}  // namespace tarnel
