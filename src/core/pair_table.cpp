#include "core/pair_table.h"

#include <algorithm>

namespace tarnel {

void PairTable::begin_point() { point_start_.push_back(groups_.size()); }

void PairTable::add_group(int i, int j, std::span<const double> distances) {
  groups_.push_back({i, j, dist_.size(), distances.size()});
  dist_.insert(dist_.end(), distances.begin(), distances.end());
}

namespace {

// Growing by half at least, so that a run of rising estimates still
// copies each element a bounded number of times.
template <class T>
void make_room(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() / 2 * 3));
}

}  // namespace

void PairTable::reserve(std::size_t points, std::size_t groups,
                        std::size_t distances) {
  make_room(point_start_, points);
  make_room(groups_, groups);
  make_room(dist_, distances);
}

std::span<const PairTable::Group> PairTable::groups(int k) const {
  const std::size_t begin = point_start_[static_cast<std::size_t>(k - 1)];
  const std::size_t end = static_cast<std::size_t>(k) < point_start_.size()
                              ? point_start_[static_cast<std::size_t>(k)]
                              : groups_.size();
  return {groups_.data() + begin, end - begin};
}

std::span<const double> PairTable::distances(int k, int i, int j) const {
  const auto all = groups(k);
  const auto it = std::lower_bound(
      all.begin(), all.end(), std::pair{i, j}, [](const Group& g, auto key) {
        return g.i != key.first ? g.i < key.first : g.j < key.second;
      });
  if (it == all.end() || it->i != i || it->j != j) return {};
  return distances(*it);
}

}  // namespace tarnel
