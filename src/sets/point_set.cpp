/*
 * Moves points from a reader's threads into the set's columns and the Globe's arrays.
 * RunGathered::add collects a run's pair use and atom names, and merge_run folds them in, in point
 * order so that the names keep their first-seen order. append_point adds one entry to each
 * per-point column, while append_distances files a block's distances in the pair table; both must
 * be given the same points in the same order, or the columns and the table no longer match.
 */
#include "sets/point_set.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "core/threads.h"

namespace tarnel {

namespace {

// Distances of a block that one thread copies into the table faster than
// the pool would: waking a worker costs tens of microseconds, and a copy
// into fresh memory takes a page fault every 512 distances.
constexpr std::size_t kCopyAlone = std::size_t{1} << 15;

}  // namespace

namespace {

void add_names(std::vector<std::string>& names,
               const std::vector<std::string>& more) {
  for (const std::string& name : more) {
    // The linear search keeps the names in the order first seen, which sorting them would lose.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
}

}  // namespace

void RunGathered::add(const FiledPoint& point, const PairUse* known) {
  if (known == nullptr || !known->count_known(point, counts)) {
    use.add(point);
  }
  add_names(atom_names, point.names);
  if (!point.warnings.empty()) attention = true;
}

// Copies rather than moves, so that the scratch in `from` keeps its buffers for the next point.
// The names stay behind: RunGathered::add needs the scratch filing, not this copy.
void keep_filed(const FiledPoint& from, FiledPoint& to) {
  to.groups.assign(from.groups.begin(), from.groups.end());
  to.distances.assign(from.distances.begin(), from.distances.end());
  to.eq = from.eq;
  to.signature = from.signature;
  to.separation = from.separation;
  to.shape = from.shape;
  to.warnings = from.warnings;
}

void merge_run(const RunGathered& run, PointSet& set, PairUse& use) {
  use.add_counts(run.counts);
  use.merge(run.use);
  add_names(set.atom_names, run.atom_names);
}

// Computes exp(-(e - s)^2 / c * s^2), with c nonzero. For e = 3, s = 2, c = 4: 1 / 4 * 4 = 1, so
// the weight is exp(-1), about 0.368.
double gaussian_weight(double e, double s, double c) {
  const double t = e - s;
  double u = t * t;
  u = u / c;
  u = u * (s * s);
  return std::exp(-u);
}

double farthest_pair(const Atoms& atoms) {
  double most = 0;
  const std::size_t n = atoms.x.size(), n1 = static_cast<std::size_t>(atoms.n1);
  for (std::size_t i = 0; i < n1 && i < n; ++i) {
    for (std::size_t j = n1; j < n; ++j) {
      const double dx = atoms.x[i] - atoms.x[j], dy = atoms.y[i] - atoms.y[j],
                   dz = atoms.z[i] - atoms.z[j];
      // Squares are compared and the root is taken once at the end; with no atoms in either
      // molecule the result is 0.
      most = std::max(most, dx * dx + dy * dy + dz * dz);
    }
  }
  return std::sqrt(most);
}

void append_point(const ReadPoint& p, const Settings& s, Globe& g,
                  PointSet& set, Log& log) {
  set.e_read.push_back(p.e);
  set.farthest_pair = std::max(set.farthest_pair, p.farthest);
  set.point_names.push_back(p.name);
  set.signatures.push_back(p.point.signature);
  set.separations.push_back(p.point.separation);
  set.shapes.push_back(p.point.shape);
  g.e.push_back(p.e);
  g.w.push_back(1.0);
  g.eq.push_back(p.point.eq);
  // Taken after the pushes, the size is the new point's own index, as g's arrays count from 1.
  const int k = static_cast<int>(g.e.all().size());
  g.e(k) = g.e(k) - g.eq(k);
  // The weight depends on the target, not on the energy as read: -10 read with a Coulomb energy of
  // -4 is weighted at -6.
  if (s.ifweight) {
    g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
    log.line(LogLine().real(g.w(k)));
  }
}

void reserve_points(Globe& g, PointSet& set, std::size_t start_points,
                    std::size_t start_distances, std::size_t distances,
                    std::size_t start_name_chars, std::size_t name_chars,
                    int seen, int nmole) {
  // An eighth more than the projection, so that points a little larger
  // later on do not make the table move.
  const auto projected = [&](std::size_t from, std::size_t count) {
    // `seen` must be above 0. With 8000 distances in 10 points and nmole 100, this adds 8000 / 10
    // * 100 * 1.125 = 90000 to `from`.
    return from + static_cast<std::size_t>(static_cast<double>(count) /
                                           seen * nmole * 1.125);
  };
  const std::size_t points = start_points + static_cast<std::size_t>(nmole);
  try {
    g.pairs.reserve(points, projected(start_distances, distances));
    if (set.e_read.capacity() < points) {
      g.e.reserve(points);
      g.w.reserve(points);
      g.eq.reserve(points);
      set.e_read.reserve(points);
    }
    set.point_names.reserve(points, projected(start_name_chars, name_chars));
    // The capacity of signatures stands for all three columns, which are reserved and grow
    // together.
    if (set.signatures.capacity() < points) {
      set.signatures.reserve(points + 1024);
      set.separations.reserve(points + 1024);
      set.shapes.reserve(points + 1024);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void append_distances(std::span<const ReadPoint> points, PairTable& pairs,
                      bool spread) {
  thread_local std::vector<std::uint32_t> shapes;
  thread_local std::vector<std::size_t> starts;
  // The scratch outlives the call, so the last block's entries have to go first.
  shapes.clear();
  starts.clear();
  const std::size_t base = pairs.distance_count();
  std::size_t filled = base;
  for (const ReadPoint& p : points) {
    shapes.push_back(pairs.shape_of(p.point.groups, p.shape_hash));
    // Starts are positions in the whole table: with 100 distances there and points of 3 and 5,
    // they are 100 and 103, and 8 are appended.
    starts.push_back(filled);
    filled += p.point.distances.size();
  }
  pairs.append_points(shapes, starts, filled - base);
  // Fetched only after append_points has made the room. The ranges copied to do not overlap, so
  // the threads need no lock.
  double* const to = pairs.distances_to_fill();
  // The starts are this thread's: the copies on the pool read them here.
  const std::size_t* const at = starts.data();
  const auto copy = [&points, to, at](int n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    const std::vector<double>& d = points[i].point.distances;
    std::copy(d.begin(), d.end(), to + at[i]);
  };
  const int n = static_cast<int>(points.size());
  if (spread && filled - base > kCopyAlone) {
    for_each_point(n, copy);
  } else {
    for (int m = 1; m <= n; ++m) copy(m);
  }
}

std::string in_directory(const std::string& dir, const std::string& name) {
  if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
  return dir + (dir.back() == '/' ? "" : "/") + name;
}

}  // namespace tarnel
