#include "geometry/distance.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/error.h"
#include "core/number_format.h"
#include "geometry/atom_types.h"

namespace tarnel {

namespace {

// Coulomb's constant for charges in e, distances in angstrom and energies
// in kJ/mol, rounded to single precision as the reference data assume.
constexpr double kCoulomb = 1389.3544921875;

// Atom pairs of a data point whose distances are kept between the counting
// and the filing sweep (512 KiB per thread at most).
constexpr std::size_t kKeptDistances = std::size_t{1} << 16;

std::string ordinal(int n, int of) {
  return std::to_string(n) + " of " + std::to_string(of);
}

int read_count(TextFile& file, std::string_view what) {
  const int n = file.next_int(what);
  if (n < 0) {
    throw input_error(file.name(), file.value_line(),
                      "expected a non-negative " + std::string(what) +
                          ", found " + std::to_string(n));
  }
  return n;
}

// Room for `count` more atoms at once rather than by regrowth; a count
// beyond any real molecule is not trusted with memory before its lines
// are there.
void reserve_atoms(Atoms& atoms, long count) {
  const std::size_t n =
      atoms.name.size() + static_cast<std::size_t>(std::min(count, 4096L));
  atoms.name.reserve(n);
  atoms.line.reserve(n);
  atoms.x.reserve(n);
  atoms.y.reserve(n);
  atoms.z.reserve(n);
  atoms.q.reserve(n);
}

void read_atom_lines(TextFile& file, int count, Atoms& atoms,
                     const NameTable* types) {
  for (int n = 1; n <= count; ++n) {
    // The message says which atom only when there is one to give.
    try {
      file.begin();
      atoms.name.push_back(atom_label(types, file.next_word("the name")));
      atoms.line.push_back(file.value_line());
      atoms.x.push_back(file.next_real("the x coordinate"));
      atoms.y.push_back(file.next_real("the y coordinate"));
      atoms.z.push_back(file.next_real("the z coordinate"));
      atoms.q.push_back(file.next_real("the charge"));
      file.end();
    } catch (const Error& err) {
      throw Error(std::string(err.what()) + " of atom " + ordinal(n, count),
                  err.status());
    }
  }
}

void read_list_line(TextFile& list, std::string& name) {
  list.begin();
  list.next_name("a geometry file name", name);
  list.end();
}

// Distance between the unweighted centroids of the two molecules.
double centroid_distance(const Atoms& atoms) {
  const int total = static_cast<int>(atoms.x.size());
  double c[2][3] = {{0, 0, 0}, {0, 0, 0}};
  for (int n = 0; n < total; ++n) {
    double* m = c[n < atoms.n1 ? 0 : 1];
    m[0] += atoms.x[n];
    m[1] += atoms.y[n];
    m[2] += atoms.z[n];
  }
  const double n1 = atoms.n1, n2 = total - atoms.n1;
  const double dx = c[0][0] / n1 - c[1][0] / n2;
  const double dy = c[0][1] / n1 - c[1][1] / n2;
  const double dz = c[0][2] / n1 - c[1][2] / n2;
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Per molecule, the mean and the RMS distance of its atoms from its
// unweighted centroid; NaN for a molecule without atoms.
MoleculeShape molecule_shape(const Atoms& atoms) {
  const int total = static_cast<int>(atoms.x.size());
  MoleculeShape shape{};
  for (int m = 0; m < 2; ++m) {
    const int from = m == 0 ? 0 : atoms.n1, to = m == 0 ? atoms.n1 : total;
    const double n = to - from;
    double c[3] = {0, 0, 0};
    for (int i = from; i < to; ++i) {
      c[0] += atoms.x[i];
      c[1] += atoms.y[i];
      c[2] += atoms.z[i];
    }
    double sum = 0, sq = 0;
    for (int i = from; i < to; ++i) {
      const double dx = atoms.x[i] - c[0] / n, dy = atoms.y[i] - c[1] / n,
                   dz = atoms.z[i] - c[2] / n;
      const double r2 = (dx * dx + dy * dy) + dz * dz;
      sum += std::sqrt(r2);
      sq += r2;
    }
    shape[2 * m] = sum / n;
    shape[2 * m + 1] = std::sqrt(sq / n);
  }
  return shape;
}

}  // namespace

void Atoms::clear() {
  n1 = 0;
  name.clear();
  x.clear();
  y.clear();
  z.clear();
  q.clear();
  first_file.clear();
  second_file.clear();
  line.clear();
  list_line = 0;
  warnings.clear();
}

PointNames read_point_names(Layout layout, ListFiles& lists) {
  PointNames names;
  read_point_names(layout, lists, names);
  return names;
}

void read_point_names(Layout layout, ListFiles& lists, PointNames& names) {
  read_list_line(lists.molfile, names.first);
  names.list_line = lists.molfile.value_line();
  names.list.assign(lists.molfile.name());
  names.second.clear();
  names.list1_line = 0;
  if (layout == Layout::xyz) {
    read_list_line(*lists.molfile1, names.second);
    names.list1_line = lists.molfile1->value_line();
    names.list1.assign(lists.molfile1->name());
  }
}

Atoms read_atoms(Layout layout, const PointNames& names, int k,
                 const NameTable* types) {
  Atoms atoms;
  read_atoms(layout, names, k, atoms, types);
  return atoms;
}

void read_atoms(Layout layout, const PointNames& names, int k, Atoms& atoms,
                const NameTable* types) {
  atoms.clear();
  atoms.list_line = names.list_line;
  const std::string& name1 = names.first;
  const std::string& name2 = names.second;
  const long list1_line = names.list1_line;
  // A geometry file that cannot be read is named with the list line that
  // names it.
  auto open = [k](const std::string& name, const char* list, long line) {
    try {
      return TextFile::open(name);
    } catch (const Error& err) {
      throw input_error(
          list, line,
          std::string(err.what()) + " (data point " + std::to_string(k) + ")");
    }
  };
  TextFile first = open(name1, names.list.c_str(), atoms.list_line);
  std::optional<TextFile> second;
  if (layout == Layout::xyz) {
    second = open(name2, names.list1.c_str(), list1_line);
  }
  // Whether the file being read is the second molecule's, named by the
  // second list file.
  bool in_second = false;
  atoms.first_file.assign(name1);
  atoms.second_file.assign(layout == Layout::xyz ? name2 : name1);
  // Errors inside a geometry file also name the data point it belongs to.
  try {
    if (second) {
      first.begin();
      const int n1 = read_count(first, "atom count");
      first.end();
      in_second = true;
      second->begin();
      const int n2 = read_count(*second, "atom count");
      second->end();
      in_second = false;
      first.skip("the title line");
      in_second = true;
      second->skip("the title line");
      in_second = false;
      atoms.n1 = n1;
      reserve_atoms(atoms, static_cast<long>(n1) + n2);
      read_atom_lines(first, n1, atoms, types);
      in_second = true;
      read_atom_lines(*second, n2, atoms, types);
      in_second = false;
      // An xyz file holds one molecule: atom lines past its count are
      // dropped (other text after the atoms is not).
      for (const auto& [file, n] : {std::pair{&first, n1}, {&*second, n2}}) {
        long line = 0;
        const std::vector<std::string> next = file->peek_values(5, &line);
        double v = 0;
        const bool atom = next.size() == 5 && parse_real(next[1], &v) &&
                          parse_real(next[2], &v) && parse_real(next[3], &v) &&
                          parse_real(next[4], &v);
        if (atom) {
          atoms.warnings.push_back({file->name() + ":" + std::to_string(line),
                                    "more atom lines than the count (" +
                                        std::to_string(n) +
                                        ") says; they are not read"});
        }
      }
    } else {
      first.begin();
      first.next_int("the first count (atoms in all)");
      const int n1 = read_count(first, "atom count of the first molecule");
      const int n2 = read_count(first, "atom count of the second molecule");
      first.end();
      first.skip("the title line");
      atoms.n1 = n1;
      reserve_atoms(atoms, static_cast<long>(n1) + n2);
      read_atom_lines(first, n1, atoms, types);
      read_atom_lines(first, n2, atoms, types);
    }
  } catch (const Error& err) {
    throw Error(std::string(err.what()) + " (data point " + std::to_string(k) +
                    ", " + (in_second ? names.list1 : names.list) + " line " +
                    std::to_string(in_second ? list1_line : atoms.list_line) +
                    ")",
                err.status());
  }
}

PairIndex::PairIndex(const Array2<std::string>& atompair, int npara,
                     bool ifcombrul)
    : columns_(ifcombrul ? npara : 1), ifcombrul_(ifcombrul) {
  for (int i = 1; i <= npara; ++i) {
    for (int j = 1; j <= columns_; ++j) {
      const int entry = static_cast<int>(labels_.size());
      labels_.emplace_back(trim_right(atompair(i, j)));
      by_label_[labels_.back()].push_back(entry);
    }
  }
}

const std::vector<int>* PairIndex::matching(std::string_view first,
                                           std::string_view second) const {
  thread_local std::string label;
  label.assign(first);
  label += second;
  const auto it = by_label_.find(label);
  return it == by_label_.end() ? nullptr : &it->second;
}

void PairIndex::add_entries(std::string_view first, std::string_view second,
                            std::vector<int>& out) const {
  const std::size_t from = out.size();
  if (const std::vector<int>* forward = matching(first, second)) {
    out.insert(out.end(), forward->begin(), forward->end());
  }
  if (!ifcombrul_) {
    // Forward or else reverse: an entry takes a pair once.
    if (const std::vector<int>* reverse = matching(second, first)) {
      out.insert(out.end(), reverse->begin(), reverse->end());
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(from),
                          out.end()),
              out.end());
  }
}

std::vector<int> PairIndex::entries(std::string_view first,
                                    std::string_view second) const {
  std::vector<int> found;
  add_entries(first, second, found);
  return found;
}

FiledPoint file_pairs(const Atoms& atoms, const PairIndex& index, bool ifcoul,
                      int numcord, int k, const std::string& where) {
  FiledPoint point;
  file_pairs(atoms, index, ifcoul, numcord, k, where, point);
  return point;
}

void FiledPoint::clear() {
  groups.clear();
  distances.clear();
  eq = 0;
  names.clear();
  signature = 0;
  separation = 0;
  shape = {};
  first_file.clear();
  second_file.clear();
  uses.clear();
  name_pairs.clear();
  taken.clear();
  warnings.clear();
}

void file_pairs(const Atoms& atoms, const PairIndex& index, bool ifcoul,
                int numcord, int k, const std::string& where,
                FiledPoint& point) {
  point.clear();
  // The distinct names of the data point, so that each pair of names is
  // looked up once. Scratch of this thread, kept from point to point.
  thread_local std::vector<std::string_view> names;
  thread_local std::vector<int> name_of;
  names.clear();
  name_of.assign(atoms.name.size(), 0);
  for (std::size_t n = 0; n < atoms.name.size(); ++n) {
    const std::string_view name = trim_right(atoms.name[n]);
    const auto it = std::find(names.begin(), names.end(), name);
    name_of[n] = static_cast<int>(it - names.begin());
    if (it == names.end()) names.push_back(name);
  }
  const std::size_t distinct = names.size();
  // Per pair of names (first molecule's first), its entries: a range of
  // point.taken, looked up when the pair first comes.
  struct Range {
    std::size_t first = 0, count = 0;
    bool looked_up = false;
  };
  thread_local std::vector<Range> targets;
  targets.assign(distinct * distinct, Range{});
  const auto entries_of = [&point](const Range& t) {
    return std::span<const int>(point.taken).subspan(t.first, t.count);
  };

  const std::size_t entries = static_cast<std::size_t>(index.size());
  thread_local std::vector<std::size_t> count;
  count.assign(entries, 0);
  double eq = 0.0;
  const int total = static_cast<int>(atoms.name.size());
  const std::size_t n2 = static_cast<std::size_t>(total - atoms.n1);
  // The first sweep counts each entry's distances, the second files them
  // (the same order) into lists made at their size at once. The distances
  // of a molecule pair of usual size are kept between the two; those of a
  // huge one are computed again rather than held.
  const auto distance = [&atoms](int i, int j) {
    const double dx = atoms.x[i] - atoms.x[j];
    const double dy = atoms.y[i] - atoms.y[j];
    const double dz = atoms.z[i] - atoms.z[j];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
  };
  const std::size_t pairs = static_cast<std::size_t>(atoms.n1) * n2;
  const bool kept = pairs <= kKeptDistances;
  thread_local std::vector<double> r_of;
  if (kept) r_of.resize(pairs);
  for (int i = 0; i < atoms.n1; ++i) {
    for (int j = atoms.n1; j < total; ++j) {
      const double r = distance(i, j);
      if (kept) {
        r_of[static_cast<std::size_t>(i) * n2 +
             static_cast<std::size_t>(j - atoms.n1)] = r;
      }
      if (r == 0.0) {
        throw input_error(atoms.file(j), atoms.line[j],
                          "atom " + std::to_string(j - atoms.n1 + 1) + " (" +
                              std::string(names[name_of[j]]) +
                              ") of the second molecule lies on atom " +
                              std::to_string(i + 1) + " (" +
                              std::string(names[name_of[i]]) +
                              ") of the first molecule (" + atoms.file(i) +
                              " line " + std::to_string(atoms.line[i]) +
                              ", data point " + std::to_string(k) + ")");
      }
      if (ifcoul) eq = eq + kCoulomb * ((atoms.q[i] * atoms.q[j]) / r);
      const std::size_t key = name_of[i] * distinct + name_of[j];
      Range& t = targets[key];
      if (!t.looked_up) {
        t.first = point.taken.size();
        index.add_entries(names[name_of[i]], names[name_of[j]], point.taken);
        t.count = point.taken.size() - t.first;
        t.looked_up = true;
      }
      for (int entry : entries_of(t)) ++count[entry];
    }
  }
  // Distances past the limit are only counted: a huge molecule stops with
  // the same message, without holding its distances first. Nothing after
  // the first sweep fails otherwise, so the check may come before filing.
  const std::size_t limit = static_cast<std::size_t>(std::max(numcord, 0));
  for (std::size_t entry = 0; entry < entries; ++entry) {
    if (count[entry] > limit) {
      throw Error(where + ": data point " + std::to_string(k) + " has " +
                  std::to_string(count[entry]) +
                  " distances for the pair label '" +
                  index.label(static_cast<int>(entry)) +
                  "', more than the max number of coordinates (" +
                  std::to_string(numcord) + ")");
    }
  }
  // One list for all groups, in summation order (entries ascending).
  thread_local std::vector<std::size_t> next;
  next.assign(entries, 0);
  std::size_t filled = 0;
  for (std::size_t entry = 0; entry < entries; ++entry) {
    if (count[entry] == 0) continue;
    const int e = static_cast<int>(entry);
    point.groups.push_back({e / index.columns() + 1, e % index.columns() + 1,
                            filled, count[entry]});
    next[entry] = filled;
    filled += count[entry];
  }
  point.distances.resize(filled);
  for (int i = 0; i < atoms.n1; ++i) {
    for (int j = atoms.n1; j < total; ++j) {
      const std::size_t key = name_of[i] * distinct + name_of[j];
      if (targets[key].count == 0) continue;
      const double r = kept ? r_of[static_cast<std::size_t>(i) * n2 +
                                   static_cast<std::size_t>(j - atoms.n1)]
                            : distance(i, j);
      for (int entry : entries_of(targets[key])) {
        point.distances[next[entry]++] = r;
      }
    }
  }
  point.eq = eq;
  point.warnings = atoms.warnings;
  if (ifcoul) {
    // A net charge that is not whole mixes a monopole term into the Coulomb
    // energy taken off the reference.
    for (int m = 0; m < 2; ++m) {
      const int from = m == 0 ? 0 : atoms.n1, to = m == 0 ? atoms.n1 : total;
      if (from == to) continue;
      double sum = 0.0;
      for (int n = from; n < to; ++n) sum = sum + atoms.q[n];
      if (!(std::fabs(sum - std::round(sum)) <= 1e-6)) {
        point.warnings.push_back(
            {atoms.file(from) + ":" + std::to_string(atoms.line[from]),
             std::string("the charges of the ") +
                 (m == 0 ? "first" : "second") + " molecule sum to " +
                 format_number17(sum) + ", not a whole number within 1e-6"});
      }
    }
  }
  point.first_file.assign(atoms.first_file);
  point.second_file.assign(atoms.second_file);
  point.uses.resize(distinct);
  for (std::size_t n = 0; n < atoms.name.size(); ++n) {
    FiledPoint::NameUse& use = point.uses[name_of[n]];
    if (use.atoms++ == 0) {
      use.second_file = static_cast<int>(n) >= atoms.n1;
      use.line = atoms.line[n];
    }
  }
  for (std::size_t key = 0; key < targets.size(); ++key) {
    if (targets[key].count != 0) {
      point.uses[key / distinct].filed = point.uses[key % distinct].filed =
          true;
      point.name_pairs.push_back({static_cast<int>(key / distinct),
                                  static_cast<int>(key % distinct),
                                  targets[key].first, targets[key].count});
    }
  }
  // The names by molecule, so that points of the same two molecules (as
  // along a dissociation curve) can be told from others.
  thread_local std::string signature;
  signature.clear();
  signature += std::to_string(atoms.n1);
  for (const std::string_view name : names) {
    point.names.emplace_back(name);
  }
  for (int n = 0; n < static_cast<int>(atoms.name.size()); ++n) {
    signature += '|';
    signature += names[name_of[n]];
  }
  point.signature = std::hash<std::string>{}(signature);
  point.separation = centroid_distance(atoms);
  point.shape = molecule_shape(atoms);
}

void add_point(const FiledPoint& point, ListFiles& lists, PairTable& pairs) {
  pairs.add_point(point.groups, point.distances);
  add_point_names(point, lists);
}

void add_point_names(const FiledPoint& point, ListFiles& lists) {
  for (const std::string& name : point.names) {
    if (std::find(lists.atom_names.begin(), lists.atom_names.end(), name) ==
        lists.atom_names.end()) {
      lists.atom_names.push_back(name);
    }
  }
  lists.signatures.push_back(point.signature);
  lists.separations.push_back(point.separation);
}

}  // namespace tarnel
