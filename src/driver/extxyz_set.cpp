/*
 * Turns extended XYZ frames into data points of two molecules with a reference energy in kJ/mol,
 * and writes a run's results back into such frames. frame_point is the common step: it takes
 * energy, split, names and charges from one parsed frame and stops the run with the frame's place
 * when something is lacking. read_extxyz_set collects these points one after another, while
 * read_extxyz_points works in blocks on all threads and appends to a Record whose parameter labels
 * must already be filled. extxyz_results opens the files again and counts frames in the same
 * order, so that point k of the Record meets the frame it came from.
 */
#include "driver/extxyz_set.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>

#include "core/error.h"
#include "core/point_name.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/data_points.h"
#include "fitting/folds.h"
#include "geometry/atom_types.h"
#include "geometry/extxyz.h"
#include "report/extxyz_file.h"

namespace tarnel {

namespace {

std::string quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  return out += '\'';
}

// Joins the names for a message: three give 'a', 'b' or 'c', two give 'a' or 'b'. The first
// position is tested before the last, so a single name gets no "or".
std::string listed(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") +
           quoted(names[i]);
  }
  return out;
}

// Gives the same limits on line length and file size to both readings and to the write-back, with
// file.shown as the name that messages use.
TextFile open_data(const DataFile& file) {
  return TextFile::open(file.path, file.shown, TextFile::kMaxLine,
                        kMaxDataFile);
}

// The reference energy in kJ/mol, from the first energy key present.
double frame_energy(const ExtxyzFrame& f, const std::string& file,
                    const ExtxyzSettings& x) {
  // The info keys stand on the comment line, which follows the atom count in the format, so faults
  // in them are reported one line below count_line.
  const long line = f.count_line + 1;
  const std::string* text = nullptr;
  std::string key;
  // A key given in the settings is the only one tried: a frame without it is an error even when it
  // holds one of the usual keys. Otherwise the order of kEnergyKeys decides between several that
  // are present.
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
  // The frame's own energy_unit wins over the unit of the settings, and kJ/mol stands in when
  // neither is given. Frames of one file may therefore differ in unit.
  const std::string name =
      unit ? *unit : x.energy_unit.empty() ? "kJ/mol" : x.energy_unit;
  const std::optional<double> factor = energy_unit_factor(name);
  if (!factor) {
    frame_error(file, line, f.index,
                "expected the energy unit kJ/mol, kcal/mol, hartree or eV, "
                "found " + quoted(name));
  }
  // For example, -2.0 with the unit kcal/mol becomes -2.0 * 4.184 = -8.368 kJ/mol.
  return e * *factor;
}

// Each atom's molecule (0 first, 1 second) from a per-atom integer column
// or the first molecule's atom count.
std::vector<int> frame_molecules(const ExtxyzFrame& f, const std::string& file,
                                 const ExtxyzSettings& x) {
  const long line = f.count_line + 1;
  const ExtxyzColumn* column = nullptr;
  const std::string* count = nullptr;
  std::string key;
  // On success exactly one of column and count is set, which the branches below rely on. A
  // per-atom column of that name is preferred, but only with one value per atom; a wider one is
  // passed over and the info key of the same name is tried.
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
    // Once a key is found the short circuit keeps later names from replacing it, so the column
    // names take precedence over the atom counts.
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
  // All atoms start in the second molecule; the count branch at the end only has to mark the first
  // n1 as 0. With 5 atoms and a count of 2 the result is 0 0 1 1 1.
  std::vector<int> molecule(static_cast<std::size_t>(f.atoms), 1);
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
    // The ids may be any two integers and their atoms may be interleaved. The smaller id becomes
    // the first molecule wherever it stands: ids 7 3 7 give distinct = {3, 7} and molecules 1 0 1.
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
    return molecule;
  }
  int n1 = 0;
  if (!parse_int(*count, &n1)) {
    frame_error(file, line, f.index,
                "expected an integer atom count as " + quoted(key) +
                    ", found " + quoted(*count));
  }
  // Both molecules need an atom, so the count must lie between 1 and f.atoms - 1.
  if (n1 < 1 || n1 >= f.atoms) {
    frame_error(file, line, f.index,
                quoted(key) + " = " + std::to_string(n1) +
                    " leaves a molecule without atoms (the frame has " +
                    std::to_string(f.atoms) + "); a data point is two");
  }
  for (int n = 0; n < n1; ++n) molecule[static_cast<std::size_t>(n)] = 0;
  return molecule;
}

// k is the point's number in the whole run, not in the file; point_name receives it together with
// the frame's name, or with an empty one when the frame has none.
FramePoint frame_point(const ExtxyzFrame& f, const std::string& file, int k,
                       const ExtxyzSettings& x) {
  FramePoint p;
  p.e = frame_energy(f, file, x);
  const std::string* name = f.info_value("name");
  p.name = point_name(name ? *name : std::string_view(), k);
  p.periodic = f.periodic;
  const std::vector<int> molecule = frame_molecules(f, file, x);
  // The first column of a charge name holds the charges: one real each.
  const ExtxyzColumn* charge = nullptr;
  // The first charge name present is the one used. If its shape is wrong the run stops, rather
  // than going on to a later name.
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
  // A column or a table is enough here; an atom that the table does not cover still stops the run
  // in the loop below.
  p.charged = charge != nullptr || x.charges != nullptr;
  const ExtxyzColumn& species = *f.column("species");
  Atoms& a = p.atoms;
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
  // Two passes put the first molecule's atoms before the second's, as n1 requires, and keep the
  // file's order within each. Molecules 1 0 1 for O C H give C O H with n1 = 1. The line numbers
  // move along with the atoms, so messages still point at the right line.
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < f.atoms; ++n) {
      if (molecule[static_cast<std::size_t>(n)] != m) continue;
      const std::string_view symbol = f.value(n, species);
      a.name.push_back(atom_label(x.types, symbol));
      p.species.emplace_back(symbol);
      a.line.push_back(f.atom_line(n));
      a.x.push_back(f.x[n]);
      a.y.push_back(f.y[n]);
      a.z.push_back(f.z[n]);
      double q = 0;
      // The frame's own column wins over the charge table, and without either the charge stays 0.
      if (charge) {
        parse_real(f.value(n, *charge), &q);
      } else if (x.charges) {
        // The table is searched by the symbol as written in the frame first, then by the type
        // label it was mapped to, so a charge for the symbol overrides one for the type.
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
  return p;
}

// Points read between two appends, as in the five-file reading.
constexpr int kReadBlock = 1024;

}  // namespace

// Names are compared exactly, case included, so "ev" or "Hartree" gives nullopt; the caller has to
// turn that into an error.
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
  // index counts from 1 within the file while points are numbered on from first: with first = 11,
  // the third frame is point 13.
  for (int index = 1; read_extxyz_frame(text, index, frame); ++index) {
    points.push_back(frame_point(frame, file.shown, first + index - 1,
                                 settings));
  }
  return points;
}

std::string extxyz_results(const std::vector<DataFile>& files, int ninitial,
                           int nfinal, const Record& rec) {
  const Globe& g = rec.g;
  std::vector<int> sets = rec.sets.point_set;
  // Points without a recorded set count as set 0, so that point_groups gets one set number for
  // each signature.
  sets.resize(rec.signatures.size(), 0);
  const std::vector<int> curve =
      point_groups(rec.signatures, rec.separations, sets);
  std::string out;
  int frames = 0, k = 0;
  for (const DataFile& file : files) {
    TextFile text = open_data(file);
    ExtxyzFrame frame;
    for (int in_file = 1; read_extxyz_frame(text, in_file, frame);
         ++in_file) {
      ++frames;
      // Frames are counted across all files, as in the reading, and nfinal must be the actual last
      // frame: 0 does not mean "to the end" here.
      if (frames < ninitial || frames > nfinal) continue;
      ++k;
      // g.e and g.eq are indexed from 1, rec.model and curve from 0. With ninitial = 3, frame 3
      // has k = 1 and i = 0.
      const std::size_t i = static_cast<std::size_t>(k - 1);
      write_result_frame(frame,
                         {g.e(k), g.eq(k), rec.model[i], file.shown,
                          curve[i] + 1},
                         out);
    }
  }
  return out;
}

int read_extxyz_points(const std::vector<DataFile>& files,
                       const ExtxyzSettings& settings, const Settings& s,
                       int ninitial, int nfinal, int numcord, Record& rec,
                       Log& log, Progress* progress, PairUse& use) {
  Globe& g = rec.g;
  const PairIndex index(rec.labels.atompair, g.npara, g.ifcombrul);
  // A numcord of 0 lifts the limit on the distances of one pair type in a point.
  const int limit = numcord == 0 ? INT_MAX : numcord;
  // No list file exists for frames, so the text file is an empty placeholder; lists only gathers
  // the atom names, signatures and separations that are merged into rec at the end.
  ListFiles lists{TextFile("", ""), std::nullopt, {}, {}, {}};
  // Points already in rec keep their numbers; the new ones follow from before + 1.
  const int before = static_cast<int>(g.e.all().size());
  int appended = 0;
  // The lines of each frame are cut in order; the frames are read and
  // their pairs filed on all threads, and appended in point order.
  struct Pending {
    FrameText text;
    FramePoint frame;
    FiledPoint point;
    std::exception_ptr fault;
  };
  std::vector<Pending> block(kReadBlock);
  int listed = 0;
  const auto flush = [&](const DataFile& file, bool& warned) {
    // The lowest faulty slot seen so far, starting past the end of the block. Slots above it are
    // skipped because they will not be appended; those below it are still worked through.
    std::atomic<int> first_fault{listed + 1};
    for_each_point(listed, [&](int m) {
      Pending& p = block[static_cast<std::size_t>(m - 1)];
      if (m > first_fault.load()) return;
      try {
        thread_local ExtxyzFrame frame;
        // appended stays unchanged while the threads run, so this is the same number that the
        // appending loop below reaches for slot m.
        const int k = before + appended + m;
        parse_frame(p.text, file.shown, frame);
        p.frame = frame_point(frame, file.shown, k, settings);
        const Atoms& a = p.frame.atoms;
        p.point = file_pairs(a, index, s.ifcoul, limit, k,
                             a.first_file + ":" + std::to_string(a.list_line));
      } catch (...) {
        // The fault is kept for the appending loop. The exchange only ever lowers first_fault,
        // retrying when another thread got in between: with faults in slots 40 and 12 it ends at
        // 12, whichever came first.
        p.fault = std::current_exception();
        int seen = first_fault.load();
        while (m < seen && !first_fault.compare_exchange_weak(seen, m)) {
        }
      }
    });
    for (int m = 1; m <= listed; ++m) {
      Pending& p = block[static_cast<std::size_t>(m - 1)];
      // Slots are visited in order, so the fault reported is that of the earliest frame, after the
      // warnings of the frames before it, however the threads were scheduled.
      if (p.fault) std::rethrow_exception(p.fault);
      const int k = before + ++appended;
      if (p.frame.periodic && !warned) {
        warn(file.shown + ":" + std::to_string(p.text.count_line + 1),
             "frame " + std::to_string(p.text.index) +
                 " is periodic; its Lattice is ignored, the two molecules "
                 "are paired as they stand");
        warned = true;
      }
      for (const Warning& w : p.point.warnings) warn(w);
      use.add(p.point);
      rec.e_read.push_back(p.frame.e);
      rec.point_names.push_back(std::move(p.frame.name));
      g.e.push_back(p.frame.e);
      g.w.push_back(1.0);
      g.eq.push_back(p.point.eq);
      add_point(p.point, lists, g.pairs);
      p.frame = FramePoint{};
      p.point = FiledPoint{};
      // e_read keeps the energy as read, while g.e becomes what is left after eq: -12 with eq = -5
      // leaves -7. The weight below is taken from this remainder, so the subtraction has to come
      // first.
      g.e(k) = g.e(k) - g.eq(k);
      if (s.ifweight) {
        g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
        log.line(LogLine().real(g.w(k)));
      }
    }
    listed = 0;
  };
  int frames = 0;
  // The expected total for the progress line, 8 for points 3 to 10; 0 means it is unknown, and the
  // count so far is shown instead.
  const int wanted = nfinal == 0 ? 0 : nfinal - ninitial + 1;
  for (const DataFile& file : files) {
    TextFile text = open_data(file);
    bool warned = false;
    // A fault in cutting ends the block after the frames before it.
    std::exception_ptr stop;
    for (int in_file = 1;; ++in_file) {
      try {
        // A frame outside the wanted range leaves listed as it was, so the next frame overwrites
        // its slot. Such frames are still cut, to find where the next begins, but not parsed.
        Pending& p = block[static_cast<std::size_t>(listed)];
        if (!read_frame_text(text, in_file, p.text)) break;
      } catch (const Error&) {
        stop = std::current_exception();
        break;
      }
      ++frames;
      if (frames < ninitial || (nfinal != 0 && frames > nfinal)) continue;
      if (++listed == kReadBlock) {
        flush(file, warned);
        if (progress) progress->reading(appended, wanted ? wanted : appended);
      }
    }
    // Each file's last block is emptied before the next file opens, because flush names one file
    // for all its frames. It also runs before stop is rethrown, so a fault inside an earlier frame
    // is reported first.
    flush(file, warned);
    if (stop) std::rethrow_exception(stop);
  }
  // The count is known only after all files are read; a range that ends past the last frame is an
  // error, not a shorter set.
  if (nfinal != 0 && frames < nfinal) {
    throw Error("the data points " + std::to_string(ninitial) + " to " +
                std::to_string(nfinal) + " were asked for, but the --data " +
                "files hold " + std::to_string(frames) + " frames");
  }
  // Names already known to rec are not added again, and new ones keep the order in which they were
  // first seen.
  for (const std::string& name : lists.atom_names) {
    if (std::find(rec.atom_names.begin(), rec.atom_names.end(), name) ==
        rec.atom_names.end()) {
      rec.atom_names.push_back(name);
    }
  }
  rec.signatures.insert(rec.signatures.end(), lists.signatures.begin(),
                        lists.signatures.end());
  rec.separations.insert(rec.separations.end(), lists.separations.begin(),
                         lists.separations.end());
  return appended;
}

}  // namespace tarnel
