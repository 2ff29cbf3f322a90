#include "driver/data_points.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/error.h"
#include "core/point_name.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "geometry/atom_types.h"

namespace tarnel {

namespace {

// The reference energy of point k and its name, from the rest of its line.
double read_energy(TextFile& qm, int k, std::string& name) {
  // The target's name, made in a buffer kept from point to point.
  thread_local std::string what;
  what.assign("the reference energy of data point ");
  what += std::to_string(k);
  qm.begin();
  const double e = qm.next_real(what);
  name = point_name(qm.rest_of_line(), k);
  qm.end();
  return e;
}

// Before a block of points is appended: room for all `nmole` points of
// this reading, projected from those read so far (`seen`, the block's
// included; `distances` and `name_chars` of them), so that the arrays
// grow about once instead of doubling and copying. The untouched part of
// the room costs no memory; when it cannot be had, the arrays grow as they
// would have.
void reserve_points(Record& rec, ListFiles& lists, std::size_t start_points,
                    std::size_t start_distances, std::size_t distances,
                    std::size_t start_name_chars, std::size_t name_chars,
                    int seen, int nmole) {
  // An eighth more than the projection, so that points a little larger
  // later on do not make the table move.
  const auto projected = [&](std::size_t from, std::size_t count) {
    return from + static_cast<std::size_t>(static_cast<double>(count) /
                                           seen * nmole * 1.125);
  };
  const std::size_t points = start_points + static_cast<std::size_t>(nmole);
  try {
    rec.g.pairs.reserve(points, projected(start_distances, distances));
    if (rec.e_read.capacity() < points) {
      rec.g.e.reserve(points);
      rec.g.w.reserve(points);
      rec.g.eq.reserve(points);
      rec.e_read.reserve(points);
    }
    rec.point_names.reserve(points, projected(start_name_chars, name_chars));
    const std::size_t listed = lists.signatures.size() +
                               static_cast<std::size_t>(nmole - seen) + 1024;
    lists.signatures.reserve(listed);
    lists.separations.reserve(listed);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// Points read between two appends: enough to keep the threads busy,
// few enough that their distances are not held twice for long (two
// blocks' worth: one is appended while the next is read).
constexpr int kReadBlock = 512;
// Distances of a block that one thread copies into the table faster than
// the pool would: waking a worker costs tens of microseconds, and a copy
// into fresh memory takes a page fault every 512 distances.
constexpr std::size_t kCopyAlone = std::size_t{1} << 15;

}  // namespace

double gaussian_weight(double e, double s, double c) {
  const double t = e - s;
  double u = t * t;
  u = u / c;
  u = u * (s * s);
  return std::exp(-u);
}

std::string in_directory(const std::string& dir, const std::string& name) {
  if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
  return dir + (dir.back() == '/' ? "" : "/") + name;
}

void skip_to_first_point(int ninitial, Layout layout, TextFile& qm,
                         ListFiles& lists) {
  for (int m = 1; m < ninitial; ++m) {
    const std::string what = "line " + std::to_string(m) +
                             " (before the first data point, line " +
                             std::to_string(ninitial) + ")";
    lists.molfile.skip(what);
    if (layout == Layout::xyz) lists.molfile1->skip(what);
    qm.skip(what);
  }
}

namespace {

// The largest distance between an atom of the first molecule and one of the
// second: what an engine's cutoff must pass to hold every pair.
double farthest_pair(const Atoms& atoms) {
  double most = 0;
  const std::size_t n = atoms.x.size(), n1 = static_cast<std::size_t>(atoms.n1);
  for (std::size_t i = 0; i < n1 && i < n; ++i) {
    for (std::size_t j = n1; j < n; ++j) {
      const double dx = atoms.x[i] - atoms.x[j], dy = atoms.y[i] - atoms.y[j],
                   dz = atoms.z[i] - atoms.z[j];
      most = std::max(most, dx * dx + dy * dy + dz * dz);
    }
  }
  return std::sqrt(most);
}

}  // namespace

void read_data_points(const Settings& s, Layout layout, int nmole, int numcord,
                      Record& rec, TextFile& qm, ListFiles& lists, Log& log,
                      Progress* progress, PairUse& use,
                      const std::string& dir) {
  Globe& g = rec.g;
  const int before = static_cast<int>(g.e.all().size());
  const PairIndex index(rec.labels.atompair, g.npara, g.ifcombrul);
  struct Pending {
    double e = 0;
    std::string name;
    PointNames names;
    FiledPoint point;
    double farthest = 0;       // its farthest atom pair between molecules
    std::exception_ptr fault;  // from its geometry
  };
  // A block of points, from their list lines to their place in the table.
  // Two are kept, used in turn, so that one block's bookkeeping overlaps
  // the reading of the next; a point's lists reuse the room of the point
  // two blocks before.
  struct Block {
    std::vector<Pending> points;
    int first = 0;            // its first point
    int listed = 0;           // points whose list lines were read
    int good = 0;             // points before the first fault
    std::exception_ptr stop;  // from the list lines
    // Points after the first faulty one are not read: the run stops at
    // that one, and a fault held per point would cost memory that may be
    // what ran out.
    std::atomic<int> first_fault{0};
    // What the points' names used, gathered per run of points on the
    // threads (at the run's first point) and merged in point order.
    std::vector<PairUse> run_use;
    std::vector<char> run_start;
    // Each point's shape and first distance in the table, as appended.
    std::vector<std::uint32_t> shapes;
    std::vector<std::size_t> starts;
    std::size_t filled = 0;  // the table's distances with the block's
    bool clean() const { return !stop && good == listed; }
  };
  // The points' lists are made on the threads, in their memory; a reading
  // that ends well leaves them to the record (see the header).
  auto blocks = std::make_unique<Block[]>(2);
  for (Block& b : std::span(blocks.get(), 2)) {
    b.points.resize(static_cast<std::size_t>(std::clamp(nmole, 0, kReadBlock)));
  }
  const std::size_t start_points = g.pairs.point_count();
  const std::size_t start_distances = g.pairs.distance_count();
  const std::size_t start_name_chars = rec.point_names.chars();

  // The energy and the list lines of each point, one after the other; a
  // fault here ends the block after the points before it.
  const auto list = [&](Block& b, int first) {
    b.first = first;
    b.stop = nullptr;
    b.listed = 0;
    const int last = std::min(nmole, first + kReadBlock - 1);
    for (int k = first; k <= last && !b.stop; ++k) {
      try {
        Pending& p = b.points[static_cast<std::size_t>(k - first)];
        p.fault = nullptr;
        p.e = read_energy(qm, k, p.name);
        read_point_names(layout, lists, p.names);
        if (!dir.empty()) {
          // Geometry files are named relative to their list file.
          p.names.first = in_directory(dir, p.names.first);
          if (layout == Layout::xyz) {
            p.names.second = in_directory(dir, p.names.second);
          }
        }
        ++b.listed;
      } catch (const Error&) {
        b.stop = std::current_exception();
      }
    }
    b.first_fault.store(b.listed + 1);
    b.run_use.resize(static_cast<std::size_t>(b.listed));
    b.run_start.assign(static_cast<std::size_t>(b.listed), 0);
  };
  // The geometry of points from..to of a block, on the threads.
  const auto read_run = [&](Block& b, int from, int to) {
    PairUse& gathered = b.run_use[static_cast<std::size_t>(from - 1)];
    gathered = PairUse{};
    b.run_start[static_cast<std::size_t>(from - 1)] = 1;
    for (int n = from; n <= to; ++n) {
      Pending& p = b.points[static_cast<std::size_t>(n - 1)];
      const int k = b.first + n - 1;
      if (n > b.first_fault.load()) return;
      try {
        thread_local Atoms atoms;
        thread_local std::string where;
        read_atoms(layout, p.names, k, atoms);
        map_atom_types(s.types, atoms);
        where.assign(lists.molfile.name());
        where += ':';
        where += std::to_string(atoms.list_line);
        file_pairs(atoms, index, s.ifcoul, numcord, k, where, p.point);
        p.farthest = farthest_pair(atoms);
        // The exports' recipes show the run's first point.
        if (before == 0 && k == 1) rec.first_point = atoms;
        gathered.add(p.point);
      } catch (...) {
        p.fault = std::current_exception();
        int seen = b.first_fault.load();
        while (n < seen && !b.first_fault.compare_exchange_weak(seen, n)) {
        }
      }
    }
  };
  // Once a block is read: which of its points are good, and room for all
  // points.
  const auto settle = [&](Block& b) {
    if (progress && b.listed > 0) {
      progress->reading(b.first + b.listed - 1, nmole);
    }
    b.good = std::min(b.listed, b.first_fault.load() - 1);
    if (b.clean()) {
      std::size_t distances = g.pairs.distance_count() - start_distances;
      std::size_t name_chars = rec.point_names.chars() - start_name_chars;
      for (int n = 1; n <= b.listed; ++n) {
        const Pending& p = b.points[static_cast<std::size_t>(n - 1)];
        distances += p.point.distances.size();
        name_chars += p.name.size();
      }
      reserve_points(rec, lists, start_points, start_distances, distances,
                     start_name_chars, name_chars, b.first + b.listed - 1,
                     nmole);
    }
  };
  // The block's points appended in point order, their shapes filed (so the
  // same numbers on any thread count) and their distances copied to the
  // table (on the threads when `spread` and the copy outweighs waking
  // them); then the block's first fault, if any, stops the run.
  const auto append = [&](Block& b, bool spread) {
    b.shapes.clear();
    b.starts.clear();
    b.filled = g.pairs.distance_count();
    for (int n = 1; n <= b.good; ++n) {
      const Pending& p = b.points[static_cast<std::size_t>(n - 1)];
      b.shapes.push_back(g.pairs.shape_of(p.point.groups));
      b.starts.push_back(b.filled);
      b.filled += p.point.distances.size();
    }
    for (int n = 1; n <= b.good; ++n) {
      Pending& p = b.points[static_cast<std::size_t>(n - 1)];
      const int k = before + b.first + n - 1;
      // Given in point order, whatever the number of threads.
      for (const Warning& w : p.point.warnings) warn(w);
      // A run's points after a faulty one are not in its use; the run stops
      // there.
      if (b.run_start[static_cast<std::size_t>(n - 1)] != 0) {
        use.merge(b.run_use[static_cast<std::size_t>(n - 1)]);
      }
      rec.e_read.push_back(p.e);
      rec.farthest_pair = std::max(rec.farthest_pair, p.farthest);
      rec.point_names.push_back(p.name);
      g.e.push_back(p.e);
      g.w.push_back(1.0);
      g.eq.push_back(p.point.eq);
      add_point_names(p.point, lists);
      g.e(k) = g.e(k) - g.eq(k);
      if (s.ifweight) {
        g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
        log.line(LogLine().real(g.w(k)));
      }
    }
    const std::size_t base = g.pairs.distance_count();
    g.pairs.append_points(b.shapes, b.starts, b.filled - base);
    double* const to = g.pairs.distances_to_fill();
    const auto copy = [&](int n) {
      const std::vector<double>& d =
          b.points[static_cast<std::size_t>(n - 1)].point.distances;
      std::copy(d.begin(), d.end(),
                to + b.starts[static_cast<std::size_t>(n - 1)]);
    };
    if (spread && b.filled - base > kCopyAlone) {
      for_each_point(b.good, copy);
    } else {
      for (int n = 1; n <= b.good; ++n) copy(n);
    }
    if (b.good < b.listed) {
      std::rethrow_exception(b.points[static_cast<std::size_t>(b.good)].fault);
    }
    if (b.stop) std::rethrow_exception(b.stop);
  };

  if (nmole >= 1) {
    Block* now = &blocks[0];
    Block* next = &blocks[1];
    list(*now, 1);
    for_each_run(now->listed,
                 [&](int from, int to) { read_run(*now, from, to); });
    for (;;) {
      settle(*now);
      const int following = now->first + now->listed;
      if (!now->clean() || following > nmole) {
        append(*now, true);
        break;
      }
      try {
        list(*next, following);
      } catch (...) {
        // Out of memory in the lines: the block before is still given, as
        // reading one point after the other would.
        append(*now, true);
        throw;
      }
      // The caller appends this block while the threads read the next.
      for_each_run_beside(
          next->listed, [&](int from, int to) { read_run(*next, from, to); },
          [&] { append(*now, false); });
      std::swap(now, next);
    }
  }
  rec.kept.emplace_back(std::move(blocks));
  qm.drop_text();
  lists.molfile.drop_text();
  if (lists.molfile1) lists.molfile1->drop_text();
}

}  // namespace tarnel
