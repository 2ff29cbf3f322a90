// The distances of all data points, filed by index pair. Only filed
// distances are stored: one contiguous array, with the groups of each data
// point (one per index pair that holds distances) in the order a model
// energy sums them -- first index ascending, then second index ascending.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tarnel {

class PairTable {
 public:
  struct Group {
    int i;              // first index: atom type or pair type
    int j;              // second index: atom type, or 1 in pair mode
    std::size_t first;  // position of the first distance
    std::size_t count;  // distances filed, in filing order
  };

  // Starts a data point; its groups follow in summation order.
  void begin_point();
  // Files `distances` under (i, j) for the point begun last.
  void add_group(int i, int j, std::span<const double> distances);

  // Groups of data point k (1-based).
  std::span<const Group> groups(int k) const;
  std::span<const double> distances(const Group& g) const {
    return {dist_.data() + g.first, g.count};
  }
  // Distances of point k under (i, j); empty when none were filed.
  std::span<const double> distances(int k, int i, int j) const;

  // Filed so far: points, groups and distances.
  std::size_t point_count() const { return point_start_.size(); }
  std::size_t group_count() const { return groups_.size(); }
  std::size_t distance_count() const { return dist_.size(); }
  // Room for this many in all, so that the table grows once to its
  // expected size rather than by repeated doubling and copying.
  void reserve(std::size_t points, std::size_t groups, std::size_t distances);

 private:
  std::vector<std::size_t> point_start_;  // first group of each point
  std::vector<Group> groups_;
  std::vector<double> dist_;
};

}  // namespace tarnel
