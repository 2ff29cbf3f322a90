// The distances of all data points, filed by index pair. Only filed
// distances are stored: one contiguous array, with the groups of each data
// point (one per index pair that holds distances) in the order a model
// energy sums them -- first index ascending, then second index ascending.
//
// Points of the same two molecules (a dissociation curve, a scan) file
// their distances under the same groups with the same counts: such a
// layout, its shape, is stored once, and a point holds only where its
// distances start and which shape it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnel {

// An allocator whose resize leaves new elements as they come: the room
// for a block of points' distances is then not written twice (zeros on
// one thread, then the distances), and the pages of fresh memory are
// first touched by the copies, on the threads.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  using value_type = T;
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class PairTable {
 public:
  struct Group {
    int i;              // first index: atom type or pair type
    int j;              // second index: atom type, or 1 in pair mode
    std::size_t first;  // position of the first distance
    std::size_t count;  // distances filed, in filing order
  };

  // A group of a shape: its distances start `offset` after the point's.
  struct ShapeGroup {
    int i, j;
    std::size_t offset, count;
  };

  // The groups of one point, as Group values.
  class Groups {
   public:
    class iterator {
     public:
      using value_type = Group;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const ShapeGroup* at, std::size_t base) : at_(at), base_(base) {}
      Group operator*() const {
        return {at_->i, at_->j, base_ + at_->offset, at_->count};
      }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++at_;
        return old;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      const ShapeGroup* at_ = nullptr;
      std::size_t base_ = 0;
    };
    Groups(std::span<const ShapeGroup> shape, std::size_t base)
        : shape_(shape), base_(base) {}
    iterator begin() const { return {shape_.data(), base_}; }
    iterator end() const { return {shape_.data() + shape_.size(), base_}; }
    std::size_t size() const { return shape_.size(); }
    bool empty() const { return shape_.empty(); }
    Group operator[](std::size_t n) const { return *iterator(&shape_[n], base_); }

   private:
    std::span<const ShapeGroup> shape_;
    std::size_t base_;
  };

  // Starts a data point; its groups follow in summation order.
  void begin_point();
  // Files `distances` under (i, j) for the point begun last.
  void add_group(int i, int j, std::span<const double> distances);

  // Appends a whole point: its groups (summation order; `first` counted
  // from the point's first distance) and their distances.
  void add_point(std::span<const Group> groups,
                 std::span<const double> distances);
  // The shape of such groups, filed once; its number.
  std::uint32_t shape_of(std::span<const Group> groups);
  // The same with their shape_hash, made beforehand on any thread.
  std::uint32_t shape_of(std::span<const Group> groups, std::size_t hash);
  static std::size_t shape_hash(std::span<const Group> groups);
  // The number of that shape when it is filed, else kNoShape. Changes
  // nothing, so that threads may look shapes up at once.
  static constexpr std::uint32_t kNoShape = 0xffffffff;
  std::uint32_t find_shape(std::span<const Group> groups) const;
  // Appends `count` points at once, point n with shape shapes[n] and
  // distances from starts[n] (ascending, from distance_count() on); the
  // distances go to distances_to_fill() afterwards. `total` distances in
  // all.
  void append_points(std::span<const std::uint32_t> shapes,
                     std::span<const std::size_t> starts, std::size_t total);
  double* distances_to_fill() { return dist_.data(); }

  // Groups of data point k (1-based).
  Groups groups(int k) const {
    const auto n = static_cast<std::size_t>(k - 1);
    return {shape(point_shape_[n]), point_first_[n]};
  }
  // Where point k's distances start in the table.
  std::size_t first_distance(int k) const {
    return point_first_[static_cast<std::size_t>(k - 1)];
  }
  // The distances of point k when its groups lie one after the other from
  // its first distance on, as the reading files them; kScattered when
  // they do not.
  static constexpr std::size_t kScattered = SIZE_MAX;
  std::size_t tiled_count(int k) const {
    return shape_tiled_[point_shape_[static_cast<std::size_t>(k - 1)]];
  }
  // The number of point k's shape: points of one number have the same
  // groups with the same counts.
  std::uint32_t shape_number(int k) const {
    return point_shape_[static_cast<std::size_t>(k - 1)];
  }
  std::span<const double> distances(const Group& g) const {
    return {dist_.data() + g.first, g.count};
  }
  // Distances of point k under (i, j); empty when none were filed.
  std::span<const double> distances(int k, int i, int j) const;

  // Filed so far: points, distinct shapes and distances.
  std::size_t point_count() const { return point_first_.size(); }
  std::size_t shape_count() const { return shape_start_.size(); }
  std::size_t distance_count() const { return dist_.size(); }
  // Room for this many in all, so that the table grows once to its
  // expected size rather than by repeated doubling and copying.
  void reserve(std::size_t points, std::size_t distances);

 private:
  std::span<const ShapeGroup> shape(std::uint32_t s) const {
    const std::size_t begin = shape_start_[s];
    const std::size_t end = s + 1 < shape_start_.size() ? shape_start_[s + 1]
                                                        : shape_groups_.size();
    return {shape_groups_.data() + begin, end - begin};
  }
  bool is_shape(std::uint32_t id, std::span<const Group> groups) const;
  std::uint32_t find_hashed(std::span<const Group> groups,
                            std::size_t hash) const;

  std::vector<std::size_t> point_first_;   // first distance of each point
  std::vector<std::uint32_t> point_shape_;  // shape of each point
  std::vector<std::size_t> shape_start_;   // first group of each shape
  std::vector<std::size_t> shape_tiled_;   // its tiled_count, or kScattered
  std::vector<ShapeGroup> shape_groups_;
  // Shapes by a hash of their groups, for filing each once.
  std::unordered_multimap<std::size_t, std::uint32_t> shape_index_;
  std::uint32_t last_shape_ = 0;  // the last one shape_of gave
  // Unset between append_points and the copies that fill it.
  std::vector<double, UnsetAllocator<double>> dist_;
};

}  // namespace tarnel
