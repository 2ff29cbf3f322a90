/*
 * Files the distances of points in one array and keeps each distinct layout of groups once, under
 * a number. add_point, or begin_point and then add_group, records where a point starts, gets its
 * shape number from shape_of and appends the distances. append_points takes starts and numbers
 * worked out beforehand and leaves the distances to be written later. A group's position counts
 * from its point's start on the way in, from the table's start when groups() gives it back.
 */
#include "core/pair_table.h"

#include <algorithm>
#include <functional>

namespace tarnel {

namespace {

// Growing by half at least, so that a run of rising estimates still
// copies each element a bounded number of times.
template <class Vector>
void make_room(Vector& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() / 2 * 3));
}

}  // namespace

std::size_t PairTable::shape_hash(std::span<const Group> groups) {
  std::size_t h = groups.size();
  const auto mix = [&h](std::size_t v) {
    h ^= std::hash<std::size_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
  };
  for (const PairTable::Group& g : groups) {
    mix(static_cast<std::size_t>(g.i));
    mix(static_cast<std::size_t>(g.j));
    mix(g.first);
    mix(g.count);
  }
  return h;
}

bool PairTable::is_shape(std::uint32_t id,
                         std::span<const Group> groups) const {
  const std::span<const ShapeGroup> s = shape(id);
  // With both ends given, std::equal also refuses lists of different length.
  return std::equal(s.begin(), s.end(), groups.begin(), groups.end(),
                    [](const ShapeGroup& a, const Group& b) {
                      return a.i == b.i && a.j == b.j && a.offset == b.first &&
                             a.count == b.count;
                    });
}

std::uint32_t PairTable::find_shape(std::span<const Group> groups) const {
  return find_hashed(groups, shape_hash(groups));
}

std::uint32_t PairTable::find_hashed(std::span<const Group> groups,
                                     std::size_t hash) const {
  const auto [from, to] = shape_index_.equal_range(hash);
  // Different shapes can share a hash, so the groups themselves decide.
  for (auto it = from; it != to; ++it) {
    if (is_shape(it->second, groups)) return it->second;
  }
  return kNoShape;
}

std::uint32_t PairTable::shape_of(std::span<const Group> groups) {
  // Points along a curve come one after the other: most have the shape of
  // the point before, found without hashing.
  if (last_shape_ < shape_start_.size() && is_shape(last_shape_, groups)) {
    return last_shape_;
  }
  return shape_of(groups, shape_hash(groups));
}

// `h` must equal shape_hash(groups): under another hash a shape already filed would be missed and
// filed twice.
std::uint32_t PairTable::shape_of(std::span<const Group> groups,
                                  std::size_t h) {
  if (last_shape_ < shape_start_.size() && is_shape(last_shape_, groups)) {
    return last_shape_;
  }
  const std::uint32_t found = find_hashed(groups, h);
  if (found != kNoShape) return last_shape_ = found;
  const auto id = static_cast<std::uint32_t>(shape_start_.size());
  last_shape_ = id;
  // Taken before the groups go in: this start is also where the shape before it ends.
  shape_start_.push_back(shape_groups_.size());
  std::size_t tiled = 0;
  for (const Group& g : groups) {
    shape_groups_.push_back({g.i, g.j, g.first, g.count});
    // Counts (first, count) of (0, 3), (3, 2) give 5; (0, 3), (4, 2) leave a gap and give
    // kScattered, which then stays. No groups give 0.
    tiled = tiled == kScattered || g.first != tiled ? kScattered
                                                    : tiled + g.count;
  }
  shape_tiled_.push_back(tiled);
  shape_index_.emplace(h, id);
  return id;
}

void PairTable::begin_point() {
  point_first_.push_back(dist_.size());
  point_shape_.push_back(shape_of({}));
}

// Needs begin_point first. The shapes passed through on the way stay filed and count in
// shape_count().
void PairTable::add_group(int i, int j, std::span<const double> distances) {
  // The point's shape so far and the new group make a shape of their own.
  std::vector<Group> now;
  const std::size_t base = point_first_.back();
  // Copied out, since shape_of may move shape_groups_ while it appends.
  for (const ShapeGroup& g : shape(point_shape_.back())) {
    now.push_back({g.i, g.j, g.offset, g.count});
  }
  // The offset is read before the distances go in: base 10 and 13 filed give 3.
  now.push_back({i, j, dist_.size() - base, distances.size()});
  point_shape_.back() = shape_of(now);
  dist_.insert(dist_.end(), distances.begin(), distances.end());
}

void PairTable::add_point(std::span<const Group> groups,
                          std::span<const double> distances) {
  point_first_.push_back(dist_.size());
  point_shape_.push_back(shape_of(groups));
  dist_.insert(dist_.end(), distances.begin(), distances.end());
}

void PairTable::append_points(std::span<const std::uint32_t> shapes,
                              std::span<const std::size_t> starts,
                              std::size_t total) {
  point_first_.insert(point_first_.end(), starts.begin(), starts.end());
  point_shape_.insert(point_shape_.end(), shapes.begin(), shapes.end());
  // May move the array, so distances_to_fill() is to be called after this.
  dist_.resize(dist_.size() + total);
}

void PairTable::reserve(std::size_t points, std::size_t distances) {
  make_room(point_first_, points);
  make_room(point_shape_, points);
  make_room(dist_, distances);
}

std::span<const double> PairTable::distances(int k, int i, int j) const {
  for (const Group g : groups(k)) {
    if (g.i == i && g.j == j) return distances(g);
  }
  return {};
}

}  // namespace tarnel
