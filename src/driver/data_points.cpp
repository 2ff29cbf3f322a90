#include "driver/data_points.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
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
  qm.begin();
  const double e =
      qm.next_real("the reference energy of data point " + std::to_string(k));
  name = point_name(qm.rest_of_line(), k);
  qm.end();
  return e;
}

// A pair table's points, groups and distances.
struct TableSize {
  std::size_t points, groups, distances;
};

// Before a block of points is appended: room in the table for all `nmole`
// points of this reading, projected from those read so far (`seen`, the
// block's included), so that the table grows about once instead of
// doubling and copying. The untouched part of the room costs no memory;
// when it cannot be had, the table grows as it would have.
template <class Block>
void reserve_table(PairTable& pairs, const TableSize& start,
                   const Block& block, int listed, int seen, int nmole) {
  TableSize used{pairs.point_count() - start.points,
                 pairs.group_count() - start.groups,
                 pairs.distance_count() - start.distances};
  for (int n = 0; n < listed; ++n) {
    const FiledPoint& point = block[static_cast<std::size_t>(n)].point;
    used.points += 1;
    used.groups += point.groups.size();
    used.distances += point.distances.size();
  }
  // An eighth more than the projection, so that points a little larger
  // later on do not make the table move.
  const auto projected = [&](std::size_t from, std::size_t count) {
    return from + static_cast<std::size_t>(static_cast<double>(count) /
                                           seen * nmole * 1.125);
  };
  try {
    pairs.reserve(projected(start.points, used.points),
                  projected(start.groups, used.groups),
                  projected(start.distances, used.distances));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// Points read between two appends: enough to keep the threads busy,
// few enough that their distances are not held twice for long.
constexpr int kReadBlock = 1024;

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
    std::exception_ptr fault;  // from its geometry
  };
  std::vector<Pending> block;
  const TableSize start{g.pairs.point_count(), g.pairs.group_count(),
                        g.pairs.distance_count()};
  for (int first = 1; first <= nmole; first += kReadBlock) {
    const int last = std::min(nmole, first + kReadBlock - 1);
    block.assign(static_cast<std::size_t>(last - first + 1), Pending{});
    // The energy and the list lines of each point; a fault here ends the
    // block after the points before it.
    std::exception_ptr stop;
    int listed = 0;
    for (int k = first; k <= last && !stop; ++k) {
      try {
        Pending& p = block[static_cast<std::size_t>(k - first)];
        p.e = read_energy(qm, k, p.name);
        const std::size_t named = lists.names.size();
        p.names = read_point_names(layout, lists);
        if (!dir.empty()) {
          // Geometry files are named relative to their list file.
          p.names.first = in_directory(dir, p.names.first);
          if (layout == Layout::xyz) {
            p.names.second = in_directory(dir, p.names.second);
          }
          for (std::size_t n = named; n < lists.names.size(); ++n) {
            lists.names[n] = in_directory(dir, lists.names[n]);
          }
        }
        ++listed;
      } catch (const Error&) {
        stop = std::current_exception();
      }
    }
    // Points after the first faulty one are not read: the run stops at
    // that one, and a fault held per point would cost memory that may be
    // what ran out.
    std::atomic<int> first_fault{listed + 1};
    for_each_point(listed, [&](int n) {
      Pending& p = block[static_cast<std::size_t>(n - 1)];
      const int k = first + n - 1;
      if (n > first_fault.load()) return;
      try {
        Atoms atoms = read_atoms(layout, p.names, k);
        map_atom_types(s.types, atoms);
        p.point = file_pairs(
            atoms, index, s.ifcoul, numcord, k,
            lists.molfile.name() + ":" + std::to_string(atoms.list_line));
      } catch (...) {
        p.fault = std::current_exception();
        int seen = first_fault.load();
        while (n < seen && !first_fault.compare_exchange_weak(seen, n)) {
        }
      }
      if (progress && n == listed) progress->reading(k, nmole);
    });
    if (!stop && first_fault.load() > listed) {
      reserve_table(g.pairs, start, block, listed, first + listed - 1, nmole);
    }
    for (int n = 1; n <= listed; ++n) {
      Pending& p = block[static_cast<std::size_t>(n - 1)];
      if (p.fault) std::rethrow_exception(p.fault);
      const int k = before + first + n - 1;
      // Given in point order, whatever the number of threads.
      for (const Warning& w : p.point.warnings) warn(w);
      use.add(p.point);
      rec.e_read.push_back(p.e);
      rec.point_names.push_back(std::move(p.name));
      g.e.push_back(p.e);
      g.w.push_back(1.0);
      g.eq.push_back(p.point.eq);
      add_point(p.point, lists, g.pairs);
      p.point = FiledPoint{};
      g.e(k) = g.e(k) - g.eq(k);
      if (s.ifweight) {
        g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
        log.line(LogLine().real(g.w(k)));
      }
    }
    if (stop) std::rethrow_exception(stop);
  }
}

}  // namespace tarnel
