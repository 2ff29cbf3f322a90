#include "sets/five_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/error.h"
#include "core/point_name.h"
#include "core/threads.h"
#include "core/warnings.h"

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

// Points read between two appends: enough to keep the threads busy,
// few enough that their distances are not held twice for long (three
// blocks' worth: one is appended while the next is read and the one after
// it listed).
constexpr int kReadBlock = 512;

class FiveFiles final : public PointReader {
 public:
  void open(const SetPlace& place) override {
    dir_ = place.directory;
    shown_ = place.shown;
    qm_.emplace(TextFile::open(in_directory(dir_, "QM.txt"),
                               in_directory(shown_, "QM.txt")));
    lists_.emplace(ListFiles{
        TextFile::open(in_directory(dir_, "molfile.txt"),
                       in_directory(shown_, "molfile.txt")),
        std::nullopt,
        {},
        {},
        {}});
  }
  void open_layout(Layout layout) override {
    if (layout == Layout::xyz) {
      lists_->molfile1 = TextFile::open(in_directory(dir_, "molfile1.txt"),
                                        in_directory(shown_, "molfile1.txt"));
    }
  }
  int read(const ReadRequest& request, const Labels& labels, Globe& g,
           PointSet& set, Log& log, PairUse& use) override {
    const std::size_t before = set.size();
    skip_to_first_point(request.ninitial, request.layout, *qm_, *lists_);
    read_data_points(request, labels, g, set, *qm_, *lists_, log, use, dir_);
    return static_cast<int>(set.size() - before);
  }

 private:
  std::string dir_, shown_;
  std::optional<TextFile> qm_;
  std::optional<ListFiles> lists_;
};

}  // namespace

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

void read_data_points(const ReadRequest& request, const Labels& labels,
                      Globe& g, PointSet& set, TextFile& qm, ListFiles& lists,
                      Log& log, PairUse& use, const std::string& dir) {
  const Settings& s = *request.s;
  const Layout layout = request.layout;
  const int nmole = request.nmole, numcord = request.numcord;
  Progress* const progress = request.progress;
  const int before = static_cast<int>(g.e.all().size());
  const PairIndex index(labels.atompair, g.npara, g.ifcombrul);
  // What a point needs besides what it hands over.
  struct Listed {
    PointNames names;
    std::exception_ptr fault;  // from its geometry
  };
  // A block of points, from their list lines to their place in the table.
  // Three are kept, used in turn, so that one block's bookkeeping and the
  // list lines of the block after the next overlap the reading of the
  // next; a point's lists reuse the room of the point three blocks before.
  struct Block {
    std::vector<ReadPoint> points;
    std::vector<Listed> listed_points;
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
    std::vector<RunGathered> runs;
    std::vector<char> run_start;
    bool clean() const { return !stop && good == listed; }
  };
  // The points' lists are made on the threads, in their memory; a reading
  // that ends well leaves them to the set (see the header).
  // What the threads compare points with (see RunGathered).
  KnownUse known(use);
  auto blocks = std::make_unique<Block[]>(3);
  for (Block& b : std::span(blocks.get(), 3)) {
    const auto n = static_cast<std::size_t>(std::clamp(nmole, 0, kReadBlock));
    b.points.resize(n);
    b.listed_points.resize(n);
  }
  const std::size_t start_points = g.pairs.point_count();
  const std::size_t start_distances = g.pairs.distance_count();
  const std::size_t start_name_chars = set.point_names.chars();

  // The energy and the list lines of each point, one after the other; a
  // fault here ends the block after the points before it.
  const auto list = [&](Block& b, int first) {
    b.first = first;
    b.stop = nullptr;
    b.listed = 0;
    const int last = std::min(nmole, first + kReadBlock - 1);
    for (int k = first; k <= last && !b.stop; ++k) {
      try {
        const auto i = static_cast<std::size_t>(k - first);
        ReadPoint& p = b.points[i];
        Listed& l = b.listed_points[i];
        l.fault = nullptr;
        p.e = read_energy(qm, k, p.name);
        read_point_names(layout, lists, l.names);
        if (!dir.empty()) {
          // Geometry files are named relative to their list file.
          l.names.first = in_directory(dir, l.names.first);
          if (layout == Layout::xyz) {
            l.names.second = in_directory(dir, l.names.second);
          }
        }
        ++b.listed;
      } catch (const Error&) {
        b.stop = std::current_exception();
      }
    }
    b.first_fault.store(b.listed + 1);
    b.runs.resize(static_cast<std::size_t>(b.listed));
    b.run_start.assign(static_cast<std::size_t>(b.listed), 0);
  };
  // The geometry of points from..to of a block, on the threads.
  const auto read_run = [&](Block& b, int from, int to) {
    // Every geometry file is opened, read whole and closed here.
    own_file_table();
    RunGathered& gathered = b.runs[static_cast<std::size_t>(from - 1)];
    gathered = RunGathered{};
    b.run_start[static_cast<std::size_t>(from - 1)] = 1;
    for (int n = from; n <= to; ++n) {
      ReadPoint& p = b.points[static_cast<std::size_t>(n - 1)];
      Listed& l = b.listed_points[static_cast<std::size_t>(n - 1)];
      const int k = b.first + n - 1;
      if (n > b.first_fault.load()) return;
      try {
        thread_local Atoms atoms;
        thread_local std::string where;
        read_atoms(layout, l.names, k, atoms, s.types);
        where.assign(lists.molfile.name());
        where += ':';
        where += std::to_string(atoms.list_line);
        thread_local FiledPoint filed;
        file_pairs(atoms, index, s.ifcoul, numcord, k, where, filed);
        p.farthest = farthest_pair(atoms);
        p.shape_hash = PairTable::shape_hash(filed.groups);
        // The exports' recipes show the run's first point.
        if (before == 0 && k == 1) set.first_point = atoms;
        gathered.add(filed, known.get());
        keep_filed(filed, p.point);
      } catch (...) {
        l.fault = std::current_exception();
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
      std::size_t name_chars = set.point_names.chars() - start_name_chars;
      for (int n = 1; n <= b.listed; ++n) {
        const ReadPoint& p = b.points[static_cast<std::size_t>(n - 1)];
        distances += p.point.distances.size();
        name_chars += p.name.size();
      }
      reserve_points(g, set, start_points, start_distances, distances,
                     start_name_chars, name_chars, b.first + b.listed - 1,
                     nmole);
    }
  };
  // The block's good points appended in point order, their distances on
  // the threads when `spread`; then the block's first fault, if any, stops
  // the run.
  const auto append = [&](Block& b, bool spread) {
    bool attention = false;
    for (int n = 1; n <= b.good; ++n) {
      const ReadPoint& p = b.points[static_cast<std::size_t>(n - 1)];
      // A run's points after a faulty one are not in its use; the run stops
      // there.
      if (b.run_start[static_cast<std::size_t>(n - 1)] != 0) {
        const RunGathered& run = b.runs[static_cast<std::size_t>(n - 1)];
        merge_run(run, set, use);
        attention = run.attention;
      }
      // Given in point order, whatever the number of threads.
      if (attention) {
        for (const Warning& w : p.point.warnings) warn(w);
      }
      append_point(p, s, g, set, log);
    }
    append_distances(
        std::span<const ReadPoint>(b.points).first(
            static_cast<std::size_t>(b.good)),
        g.pairs, spread);
    if (b.good < b.listed) {
      std::rethrow_exception(
          b.listed_points[static_cast<std::size_t>(b.good)].fault);
    }
    if (b.stop) std::rethrow_exception(b.stop);
  };

  if (nmole >= 1) {
    Block* now = &blocks[0];
    Block* next = &blocks[1];
    Block* after = &blocks[2];
    list(*now, 1);
    known.update(use);
    for_each_run(now->listed,
                 [&](int from, int to) { read_run(*now, from, to); });
    settle(*now);
    bool more = now->clean() && now->first + now->listed <= nmole;
    if (more) {
      try {
        list(*next, now->first + now->listed);
      } catch (...) {
        // Out of memory in the lines: the block before is still given, as
        // reading one point after the other would.
        append(*now, true);
        throw;
      }
    }
    while (more) {
      // The caller appends this block and lists the one after the next
      // while the threads read the next.
      std::exception_ptr out_of_memory;
      bool listed_after = false;
      known.update(use);
      for_each_run_beside(
          next->listed, [&](int from, int to) { read_run(*next, from, to); },
          [&] {
            append(*now, false);
            const int following = next->first + next->listed;
            if (next->stop || following > nmole) return;
            try {
              list(*after, following);
              listed_after = true;
            } catch (...) {
              out_of_memory = std::current_exception();
            }
          });
      settle(*next);
      if (out_of_memory) {
        append(*next, true);
        std::rethrow_exception(out_of_memory);
      }
      more = listed_after && next->clean();
      Block* const done = now;
      now = next;
      next = after;
      after = done;
    }
    append(*now, true);
  }
  set.kept.emplace_back(std::move(blocks));
  qm.drop_text();
  lists.molfile.drop_text();
  if (lists.molfile1) lists.molfile1->drop_text();
}

std::unique_ptr<PointReader> five_file_reader() {
  return std::make_unique<FiveFiles>();
}

}  // namespace tarnel
