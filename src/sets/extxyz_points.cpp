#include "sets/extxyz_points.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

#include <sys/stat.h>

#include "core/error.h"
#include "core/point_name.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "geometry/atom_types.h"
#include "geometry/extxyz.h"
#include "sets/extxyz_stream.h"
#include "sets/readers.h"

namespace tarnel {

namespace {

std::string quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  return out += '\'';
}

std::string listed(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") +
           quoted(names[i]);
  }
  return out;
}

TextFile open_data(const DataFile& file) {
  return TextFile::open(file.path, file.shown, TextFile::kMaxLine,
                        kMaxDataFile);
}

// The reference energy in kJ/mol, from the first energy key present.
double frame_energy(const ExtxyzFrame& f, const std::string& file,
                    const ExtxyzSettings& x, bool& assumed) {
  const long line = f.count_line + 1;
  const std::string* text = nullptr;
  std::string key;
  if (!x.energy_key.empty()) {
    key = x.energy_key;
    text = f.info_value(key);
  } else {
    for (std::string_view k : kEnergyKeys) {
      if ((text = f.info_value(k)) != nullptr) {
        key = k;
        break;
      }
    }
  }
  if (text == nullptr) {
    frame_error(file, line, f.index,
                "expected the reference energy in the info key " +
                    (x.energy_key.empty() ? listed(kEnergyKeys)
                                          : quoted(x.energy_key)) +
                    " (see --energy-key)");
  }
  double e = 0;
  if (!parse_real(*text, &e)) {
    frame_error(file, line, f.index,
                "expected a real as the energy " + quoted(key) + ", found " +
                    quoted(*text));
  }
  const std::string* unit = f.info_value("energy_unit");
  assumed = unit == nullptr && x.energy_unit.empty();
  // ASE writes a calculator's energy under "energy", in eV by its own
  // convention: taken as kJ/mol it would be 96 times too small.
  if (assumed && key == "energy") {
    frame_error(file, line, f.index,
                "the energy key \"energy\" is ASE's calculator energy, in eV "
                "by ASE's convention, and the frame gives no unit: give "
                "--energy-unit (eV for ASE's) or an energy_unit key");
  }
  const std::string name =
      unit ? *unit : x.energy_unit.empty() ? "kJ/mol" : x.energy_unit;
  const std::optional<double> factor = energy_unit_factor(name);
  if (!factor) {
    frame_error(file, line, f.index,
                "expected the energy unit kJ/mol, kcal/mol, hartree or eV, "
                "found " + quoted(name));
  }
  return e * *factor;
}

// Each atom's molecule (0 first, 1 second) from a per-atom integer column
// or the first molecule's atom count.
void frame_molecules(const ExtxyzFrame& f, const std::string& file,
                     const ExtxyzSettings& x, std::vector<int>& molecule) {
  const long line = f.count_line + 1;
  const ExtxyzColumn* column = nullptr;
  const std::string* count = nullptr;
  std::string key;
  const auto try_key = [&](std::string_view k) {
    if (const ExtxyzColumn* c = f.column(k); c && c->count == 1) {
      column = c;
    } else if ((count = f.info_value(k)) == nullptr) {
      return false;
    }
    key = k;
    return true;
  };
  bool found = false;
  if (!x.fragment_key.empty()) {
    found = try_key(x.fragment_key);
  } else {
    for (std::string_view k : kFragmentColumns) found = found || try_key(k);
    for (std::string_view k : kFirstCountKeys) found = found || try_key(k);
  }
  if (!found) {
    const std::string wanted =
        x.fragment_key.empty()
            ? "a per-atom integer column " + listed(kFragmentColumns) +
                  " or an info key " + listed(kFirstCountKeys)
            : "a per-atom integer column or an info key " +
                  quoted(x.fragment_key);
    frame_error(file, line, f.index,
                "expected the split into two molecules: " + wanted +
                    " (see --fragment-key)");
  }
  molecule.assign(static_cast<std::size_t>(f.atoms), 1);
  if (column) {
    if (column->type != 'I') {
      frame_error(file, line, f.index,
                  "expected the column " + quoted(key) +
                      " to be of integers (type I)");
    }
    std::vector<int> ids;
    for (int n = 0; n < f.atoms; ++n) {
      int id = 0;
      parse_int(f.value(n, *column), &id);
      ids.push_back(id);
    }
    std::vector<int> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()),
                   distinct.end());
    if (distinct.size() != 2) {
      frame_error(file, line, f.index,
                  "the column " + quoted(key) + " holds " +
                      std::to_string(distinct.size()) + " distinct value" +
                      (distinct.size() == 1 ? "" : "s") +
                      "; a data point is two molecules");
    }
    for (int n = 0; n < f.atoms; ++n) {
      molecule[static_cast<std::size_t>(n)] = ids[n] == distinct[0] ? 0 : 1;
    }
    return;
  }
  int n1 = 0;
  if (!parse_int(*count, &n1)) {
    frame_error(file, line, f.index,
                "expected an integer atom count as " + quoted(key) +
                    ", found " + quoted(*count));
  }
  if (n1 < 1 || n1 >= f.atoms) {
    frame_error(file, line, f.index,
                quoted(key) + " = " + std::to_string(n1) +
                    " leaves a molecule without atoms (the frame has " +
                    std::to_string(f.atoms) + "); a data point is two");
  }
  for (int n = 0; n < n1; ++n) molecule[static_cast<std::size_t>(n)] = 0;
}

// Frame f as data point k, into p, its room reused (a point's vectors
// made anew for every frame were much of a thread's time in the
// allocator).
void frame_point(const ExtxyzFrame& f, const std::string& file, int k,
                 const ExtxyzSettings& x, FramePoint& p) {
  p.unit_assumed = false;
  p.e = frame_energy(f, file, x, p.unit_assumed);
  const std::string* name = f.info_value("name");
  p.name = point_name(name ? *name : std::string_view(), k);
  p.periodic = f.periodic;
  thread_local std::vector<int> molecule;
  frame_molecules(f, file, x, molecule);
  // The first column of a charge name holds the charges: one real each.
  const ExtxyzColumn* charge = nullptr;
  for (std::string_view c : kChargeColumns) {
    if ((charge = f.column(c)) != nullptr) break;
  }
  if (charge && (charge->type != 'R' || charge->count != 1)) {
    frame_error(file, f.count_line + 1, f.index,
                "expected the charge column " + quoted(charge->name) +
                    " to hold one real per atom (" + charge->name +
                    ":R:1), found " + charge->name + ":" +
                    std::string(1, charge->type) + ":" +
                    std::to_string(charge->count));
  }
  if (x.need_charges && charge == nullptr && x.charges == nullptr) {
    frame_error(file, f.count_line + 1, f.index,
                "the control file removes the Coulomb energy, but the frame "
                "has no charge column (" + listed(kChargeColumns) +
                    ") and no charge table was given (--charges FILE)");
  }
  p.charged = charge != nullptr || x.charges != nullptr;
  const ExtxyzColumn& species = *f.column("species");
  const ExtxyzColumn* named = nullptr;
  if (!x.type_key.empty()) {
    named = f.column(x.type_key);
    if (named == nullptr || named->type != 'S' || named->count != 1) {
      frame_error(file, f.count_line + 1, f.index,
                  "expected a per-atom text column " + quoted(x.type_key) +
                      " (" + x.type_key + ":S:1) naming each atom's type "
                      "(see --type-key)");
    }
  }
  Atoms& a = p.atoms;
  a.clear();
  p.species.clear();
  a.first_file = a.second_file = file;
  a.list_line = f.count_line;
  a.n1 = static_cast<int>(std::count(molecule.begin(), molecule.end(), 0));
  const std::size_t total = static_cast<std::size_t>(f.atoms);
  a.name.reserve(total);
  a.line.reserve(total);
  a.x.reserve(total);
  a.y.reserve(total);
  a.z.reserve(total);
  a.q.reserve(total);
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < f.atoms; ++n) {
      if (molecule[static_cast<std::size_t>(n)] != m) continue;
      const std::string_view symbol = f.value(n, species);
      a.name.push_back(
          atom_label(x.types, named ? f.value(n, *named) : symbol));
      p.species.emplace_back(symbol);
      a.line.push_back(f.atom_line(n));
      a.x.push_back(f.x[n]);
      a.y.push_back(f.y[n]);
      a.z.push_back(f.z[n]);
      double q = 0;
      if (charge) {
        parse_real(f.value(n, *charge), &q);
      } else if (x.charges) {
        const std::string* v = x.charges->find(symbol);
        if (v == nullptr) v = x.charges->find(trim_right(a.name.back()));
        if (v == nullptr) {
          frame_error(file, f.atom_line(n), f.index,
                      "the charge table " + quoted(x.charges->name()) +
                          " has no charge for atom " + std::to_string(n + 1) +
                          " (" + std::string(symbol) + ")");
        }
        parse_real(*v, &q);
      }
      a.q.push_back(q);
    }
  }
}

FramePoint frame_point(const ExtxyzFrame& f, const std::string& file, int k,
                       const ExtxyzSettings& x) {
  FramePoint p;
  frame_point(f, file, k, x, p);
  return p;
}

// Copies of frames' lines, which the window they were cut from outlives
// only until it moves on: in blocks of a few MiB, so that a frame's lines
// stay together.
class FrameCopies {
 public:
  FrameText copy(const FrameText& t) {
    const char* from = t.comment.data();
    const std::string_view last =
        t.atom_lines.empty() ? t.comment : t.atom_lines.back();
    const std::size_t size =
        static_cast<std::size_t>(last.data() + last.size() - from);
    if (room_ < size) {
      const std::size_t block = std::max(size, kBlock);
      blocks_.push_back(std::make_unique<char[]>(block));
      at_ = blocks_.back().get();
      room_ = block;
    }
    std::memcpy(at_, from, size);
    const auto moved = [&](std::string_view s) {
      return std::string_view(at_ + (s.data() - from), s.size());
    };
    FrameText out;
    out.index = t.index;
    out.count_line = t.count_line;
    out.atoms = t.atoms;
    out.comment = moved(t.comment);
    out.atom_lines.reserve(t.atom_lines.size());
    for (std::string_view l : t.atom_lines) out.atom_lines.push_back(moved(l));
    at_ += size;
    room_ -= size;
    return out;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{4} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
};

// Points read between two appends, as in the five-file reading.
constexpr int kReadBlock = 1024;

}  // namespace

std::string assumed_unit_note() {
  return "its energies give no unit (no energy_unit key, no --energy-unit): "
         "read as kJ/mol";
}

std::optional<double> energy_unit_factor(std::string_view unit) {
  // The thermochemical calorie; the hartree energy and the elementary
  // charge times the Avogadro constant, CODATA 2018, in kJ/mol.
  if (unit == "kJ/mol") return 1.0;
  if (unit == "kcal/mol") return 4.184;
  if (unit == "hartree") return 2625.4996394798254;
  if (unit == "eV") return 96.48533212331002;
  return std::nullopt;
}

std::vector<FramePoint> read_extxyz_set(const DataFile& file,
                                        const ExtxyzSettings& settings,
                                        int first) {
  TextFile text = open_data(file);
  std::vector<FramePoint> points;
  ExtxyzFrame frame;
  for (int index = 1; read_extxyz_frame(text, index, frame); ++index) {
    points.push_back(frame_point(frame, file.shown, first + index - 1,
                                 settings));
  }
  return points;
}

int read_extxyz_points(const std::vector<DataFile>& files,
                       const ReadRequest& request, const Labels& labels,
                       Globe& g, PointSet& set, Log& log, PairUse& use) {
  const Settings& s = *request.s;
  ExtxyzSettings settings = request.extxyz;
  settings.need_charges = s.ifcoul;
  const int ninitial = request.ninitial, nfinal = request.nfinal;
  const PairIndex index(labels.atompair, g.npara, g.ifcombrul);
  const int limit = request.numcord == 0 ? INT_MAX : request.numcord;
  const int before = static_cast<int>(g.e.all().size());
  if (!settings.energy_unit.empty()) set.unit = settings.energy_unit;
  if (request.keep_frames) set.frames.resize(set.size());
  int appended = 0;
  int listed = 0;  // frames cut for points, over all blocks
  // The files read without a unit, noted once the set is read whole.
  std::vector<std::string> assumed;
  const auto assumed_in = [&](const DataFile& file) {
    return std::find(assumed.begin(), assumed.end(), file.shown) !=
           assumed.end();
  };
  // The frames kept, copied out of the window as they are cut.
  auto copies =
      request.keep_frames ? std::make_shared<FrameCopies>() : nullptr;
  // A block of frames: cut in order on the caller's thread, read and their
  // pairs filed on all threads, appended in point order. Three are used
  // in turn, so that one block is appended and the one after next cut
  // while the next is read.
  struct Cut {
    FrameText text;
    std::size_t at = 0;  // where the stream has its lines
    bool periodic = false, unit_assumed = false;  // of its frame
    std::exception_ptr fault;
  };
  struct Block {
    std::vector<Cut> cuts;
    std::vector<ReadPoint> points;
    int first = 0;   // its first point's number
    int listed = 0;  // frames cut
    // Frames and bytes of the files up to the block's end.
    int frames_after = 0;
    double bytes_after = 0;
    int good = 0;    // frames before the first fault
    // A good frame gave no energy unit: kJ/mol was assumed.
    std::atomic<bool> unit_assumed{false};
    std::atomic<int> first_fault{0};
    // What the points' names used, gathered per run of points on the
    // threads (at the run's first point) and merged in point order.
    std::vector<RunGathered> runs;
    std::vector<char> run_start;
  };
  // What the threads compare points with (see RunGathered).
  KnownUse known(use);
  auto blocks = std::make_unique<Block[]>(3);
  for (Block& b : std::span(blocks.get(), 3)) {
    b.cuts.resize(kReadBlock);
    b.points.resize(kReadBlock);
  }
  int frames = 0;
  const int wanted = nfinal == 0 ? 0 : nfinal - ninitial + 1;
  // The files' sizes, from which the points still to come are projected
  // (see reserve_points); 0 where a file has none (a pipe).
  double total_bytes = 0, done_bytes = 0;
  for (const DataFile& file : files) {
    struct stat st;
    if (::stat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total_bytes += static_cast<double>(st.st_size);
    }
  }
  const std::size_t start_points = g.pairs.point_count();
  const std::size_t start_distances = g.pairs.distance_count();
  const std::size_t start_name_chars = set.point_names.chars();
  for (const DataFile& file : files) {
    set.data_files.push_back(file);
    FrameStream stream(file);
    bool warned = false;
    // A fault in cutting ends the reading after the frames before it.
    std::exception_ptr stop;
    bool ended = false, refill = false;
    int in_file = 1;
    // The next frames, up to a block of them or the end of the window.
    const auto cut = [&](Block& b) {
      b.first = before + listed + 1;
      b.listed = 0;
      while (b.listed < kReadBlock && !ended && !refill) {
        Cut& c = b.cuts[static_cast<std::size_t>(b.listed)];
        FrameStream::Next got{};
        try {
          got = stream.next(in_file, c.text, c.at);
        } catch (const Error&) {
          stop = std::current_exception();
          ended = true;
          break;
        }
        if (got == FrameStream::Next::end) ended = true;
        if (got == FrameStream::Next::refill) refill = true;
        if (got != FrameStream::Next::frame) break;
        ++in_file;
        ++frames;
        if (frames < ninitial || (nfinal != 0 && frames > nfinal)) continue;
        if (copies) {
          stream.fill(c.at, c.text);
          c.text = copies->copy(c.text);
          c.at = FrameStream::kFilled;
        }
        ++b.listed;
      }
      listed += b.listed;
      b.frames_after = frames;
      b.bytes_after = done_bytes + static_cast<double>(stream.consumed());
      b.first_fault.store(b.listed + 1);
      b.unit_assumed.store(false);
      b.runs.resize(static_cast<std::size_t>(b.listed));
      b.run_start.assign(static_cast<std::size_t>(b.listed), 0);
    };
    // Frames from..to of a block, on the threads.
    const auto read_run = [&](Block& b, int from, int to) {
      RunGathered& gathered = b.runs[static_cast<std::size_t>(from - 1)];
      gathered = RunGathered{};
      b.run_start[static_cast<std::size_t>(from - 1)] = 1;
      for (int m = from; m <= to; ++m) {
        Cut& c = b.cuts[static_cast<std::size_t>(m - 1)];
        ReadPoint& p = b.points[static_cast<std::size_t>(m - 1)];
        if (m > b.first_fault.load()) return;
        try {
          // The frame, its point and its filing in this thread's own
          // scratch; the block gets what appending reads.
          thread_local ExtxyzFrame frame;
          thread_local FramePoint got;
          thread_local FiledPoint filed;
          const int k = b.first + m - 1;
          stream.fill(c.at, c.text);
          parse_frame(c.text, file.shown, frame);
          frame_point(frame, file.shown, k, settings, got);
          c.periodic = got.periodic;
          c.unit_assumed = got.unit_assumed;
          const Atoms& a = got.atoms;
          file_pairs(a, index, s.ifcoul, limit, k,
                     a.first_file + ":" + std::to_string(a.list_line),
                     filed);
          p.e = got.e;
          p.name = std::move(got.name);
          p.farthest = farthest_pair(a);
          p.shape_hash = PairTable::shape_hash(filed.groups);
          // The exports' recipes show the run's first point.
          if (k == 1) set.first_point = a;
          gathered.add(filed, known.get());
          keep_filed(filed, p.point);
          // A periodic frame is warned of, once per file, in point order.
          if (c.periodic) gathered.attention = true;
          if (c.unit_assumed) b.unit_assumed = true;
        } catch (...) {
          c.fault = std::current_exception();
          int seen = b.first_fault.load();
          while (m < seen && !b.first_fault.compare_exchange_weak(seen, m)) {
          }
        }
      }
    };
    const auto read = [&](Block& b) {
      known.update(use);
      for_each_run(b.listed, [&](int from, int to) { read_run(b, from, to); });
      b.good = std::min(b.listed, b.first_fault.load() - 1);
    };
    // Before a block is appended: room for all points, projected from
    // those read.
    const auto reserve = [&](Block& b) {
      if (b.good == 0 || b.bytes_after <= 0 || total_bytes < b.bytes_after) {
        return;
      }
      double projected = static_cast<double>(b.frames_after) * total_bytes /
                             b.bytes_after -
                         (ninitial - 1);
      if (wanted != 0) projected = std::min<double>(projected, wanted);
      std::size_t distances = g.pairs.distance_count() - start_distances;
      std::size_t name_chars = set.point_names.chars() - start_name_chars;
      for (int m = 1; m <= b.good; ++m) {
        const ReadPoint& p = b.points[static_cast<std::size_t>(m - 1)];
        distances += p.point.distances.size();
        name_chars += p.name.size();
      }
      const int seen = appended + b.good;
      reserve_points(g, set, start_points, start_distances, distances,
                     start_name_chars, name_chars, seen,
                     static_cast<int>(std::clamp<double>(projected, seen,
                                                         INT_MAX / 2)));
    };
    // The block's good points appended in point order, all but their
    // distances.
    const auto append = [&](Block& b) {
      // A file's points read without a unit are noted once the set is read.
      if (b.unit_assumed && !assumed_in(file)) assumed.push_back(file.shown);
      bool attention = false;
      for (int m = 1; m <= b.good; ++m) {
        Cut& c = b.cuts[static_cast<std::size_t>(m - 1)];
        const ReadPoint& p = b.points[static_cast<std::size_t>(m - 1)];
        ++appended;
        // A run's points after a faulty one are not in its use; the
        // reading stops there.
        if (b.run_start[static_cast<std::size_t>(m - 1)] != 0) {
          const RunGathered& run = b.runs[static_cast<std::size_t>(m - 1)];
          merge_run(run, set, use);
          attention = run.attention;
        }
        if (attention) {
          if (c.periodic && !warned) {
            warn(file.shown + ":" + std::to_string(c.text.count_line + 1),
                 "frame " + std::to_string(c.text.index) +
                     " is periodic; its Lattice is ignored, the two "
                     "molecules are paired as they stand");
            warned = true;
          }
          for (const Warning& w : p.point.warnings) warn(w);
        }
        append_point(p, s, g, set, log);
        if (copies) set.frames.push_back({c.text, file.shown});
      }
    };
    // Its distances filed in the pair table, which nothing else in the
    // appending touches: on the threads when `spread`.
    const auto file_distances = [&](Block& b, bool spread) {
      append_distances(std::span<const ReadPoint>(b.points).first(
                           static_cast<std::size_t>(b.good)),
                       g.pairs, spread);
    };
    // Then its first fault, if any, stops the reading.
    const auto finish = [&](Block& b) {
      if (b.good < b.listed) {
        std::rethrow_exception(b.cuts[static_cast<std::size_t>(b.good)].fault);
      }
      if (request.progress && b.listed > 0) {
        request.progress->reading(appended, wanted ? wanted : appended);
      }
    };
    // Three blocks in turn: while the threads read the next, the caller
    // appends this one and cuts the one after.
    Block* now = &blocks[0];
    Block* next = &blocks[1];
    Block* after = &blocks[2];
    cut(*now);
    read(*now);
    next->listed = 0;
    for (;;) {
      if (now->good == now->listed && next->listed == 0) {
        // Nothing is cut ahead: the frames read view the window no more
        // (kept ones were copied), so it may move on; the next block is
        // cut here.
        if (refill && !ended) {
          refill = false;
          try {
            stream.refill();
          } catch (const Error&) {
            stop = std::current_exception();
            ended = true;
          }
        }
        cut(*next);
      }
      if (now->good < now->listed || (next->listed == 0 && ended)) {
        reserve(*now);
        append(*now);
        file_distances(*now, true);
        finish(*now);
        break;
      }
      reserve(*now);
      // While the threads read the next block, the caller appends this one
      // and cuts the one after (the window holds still: cutting stops
      // where it would have to move), and the thread that takes the first
      // task files this one's distances: serial parts side by side.
      known.update(use);
      std::exception_ptr filing;
      for_each_run_beside(
          next->listed + 1,
          [&](int from, int to) {
            if (from == 1) {
              try {
                file_distances(*now, false);
              } catch (...) {
                filing = std::current_exception();
              }
              ++from;
            }
            if (from <= to) read_run(*next, from - 1, to - 1);
          },
          [&] {
            append(*now);
            cut(*after);
          });
      if (filing) std::rethrow_exception(filing);
      finish(*now);
      next->good = std::min(next->listed, next->first_fault.load() - 1);
      Block* const done = now;
      now = next;
      next = after;
      after = done;
    }
    if (stop) std::rethrow_exception(stop);
    done_bytes += static_cast<double>(stream.consumed());
  }
  if (copies) set.kept.push_back(std::move(copies));
  if (nfinal != 0 && frames < nfinal) {
    throw Error("the data points " + std::to_string(ninitial) + " to " +
                std::to_string(nfinal) + " were asked for, but the --data " +
                "files hold " + std::to_string(frames) + " frames");
  }
  for (const std::string& name : assumed) note(name, assumed_unit_note());
  return appended;
}

namespace {

class ExtxyzFiles final : public PointReader {
 public:
  void open(const SetPlace& place) override { files_ = place.data; }
  int read(const ReadRequest& request, const Labels& labels, Globe& g,
           PointSet& set, Log& log, PairUse& use) override {
    return read_extxyz_points(files_, request, labels, g, set, log, use);
  }

 private:
  std::vector<DataFile> files_;
};

}  // namespace

std::unique_ptr<PointReader> extxyz_reader() {
  return std::make_unique<ExtxyzFiles>();
}

}  // namespace tarnel
