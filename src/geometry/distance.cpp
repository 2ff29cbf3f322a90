#include "geometry/distance.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "driver/error.h"

namespace tarnel {

namespace {

// Coulomb's constant for charges in e, distances in angstrom and energies
// in kJ/mol, rounded to single precision as the reference data assume.
constexpr double kCoulomb = 1389.3544921875;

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

void read_atom_lines(TextFile& file, int count, Atoms& atoms) {
  for (int n = 1; n <= count; ++n) {
    // The message says which atom only when there is one to give.
    try {
      file.begin();
      atoms.name.push_back(file.next_text("the name", 6));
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

std::string read_list_line(TextFile& list) {
  list.begin();
  std::string name = list.next_name("a geometry file name");
  list.end();
  return name;
}

}  // namespace

Atoms read_atoms(Layout layout, ListFiles& lists, int k) {
  Atoms atoms;
  const std::string name1 = read_list_line(lists.molfile);
  atoms.list_line = lists.molfile.value_line();
  lists.names.push_back(name1);
  std::string name2;
  long list1_line = 0;
  if (layout == Layout::xyz) {
    name2 = read_list_line(*lists.molfile1);
    list1_line = lists.molfile1->value_line();
    lists.names.push_back(name2);
  }
  // A geometry file that cannot be read is named with the list line that
  // names it.
  auto open = [k](const std::string& name, const TextFile& list, long line) {
    try {
      return TextFile::open(name);
    } catch (const Error& err) {
      throw input_error(list.name(), line,
                        std::string(err.what()) + " (data point " +
                            std::to_string(k) + ")");
    }
  };
  TextFile first = open(name1, lists.molfile, atoms.list_line);
  std::optional<TextFile> second;
  if (layout == Layout::xyz) second = open(name2, *lists.molfile1, list1_line);
  atoms.first_file = name1;
  atoms.second_file = layout == Layout::xyz ? name2 : name1;
  // Errors inside a geometry file also name the data point it belongs to.
  try {
    if (second) {
      first.begin();
      const int n1 = read_count(first, "atom count");
      first.end();
      second->begin();
      const int n2 = read_count(*second, "atom count");
      second->end();
      first.skip("the title line");
      second->skip("the title line");
      atoms.n1 = n1;
      read_atom_lines(first, n1, atoms);
      read_atom_lines(*second, n2, atoms);
    } else {
      first.begin();
      first.next_int("the first count (atoms in all)");
      const int n1 = read_count(first, "atom count of the first molecule");
      const int n2 = read_count(first, "atom count of the second molecule");
      first.end();
      first.skip("the title line");
      atoms.n1 = n1;
      read_atom_lines(first, n1, atoms);
      read_atom_lines(first, n2, atoms);
    }
  } catch (const Error& err) {
    throw Error(std::string(err.what()) + " (data point " + std::to_string(k) +
                    ", molfile.txt line " + std::to_string(atoms.list_line) +
                    ")",
                err.status());
  }
  return atoms;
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

std::vector<int> PairIndex::matching(const std::string& label) const {
  const auto it = by_label_.find(label);
  return it == by_label_.end() ? std::vector<int>{} : it->second;
}

std::vector<int> PairIndex::entries(std::string_view first,
                                    std::string_view second) const {
  const std::string forward = std::string(first) + std::string(second);
  std::vector<int> found = matching(forward);
  if (!ifcombrul_) {
    // Forward or else reverse: an entry takes a pair once.
    const std::vector<int> reverse =
        matching(std::string(second) + std::string(first));
    found.insert(found.end(), reverse.begin(), reverse.end());
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
  }
  return found;
}

double file_pairs(const Atoms& atoms, const PairIndex& index, bool ifcoul,
                  int k, const std::string& where, Globe& g) {
  // The distinct names of the data point, so that each pair of names is
  // looked up once.
  std::vector<std::string_view> names;
  std::vector<int> name_of(atoms.name.size());
  for (std::size_t n = 0; n < atoms.name.size(); ++n) {
    const std::string_view name = trim_right(atoms.name[n]);
    const auto it = std::find(names.begin(), names.end(), name);
    name_of[n] = static_cast<int>(it - names.begin());
    if (it == names.end()) names.push_back(name);
  }
  const std::size_t distinct = names.size();
  std::vector<std::vector<int>> targets(distinct * distinct);
  std::vector<bool> looked_up(distinct * distinct, false);

  std::vector<std::vector<double>> filed(static_cast<std::size_t>(index.size()));
  double eq = 0.0;
  const int total = static_cast<int>(atoms.name.size());
  for (int i = 0; i < atoms.n1; ++i) {
    for (int j = atoms.n1; j < total; ++j) {
      const double dx = atoms.x[i] - atoms.x[j];
      const double dy = atoms.y[i] - atoms.y[j];
      const double dz = atoms.z[i] - atoms.z[j];
      const double r = std::sqrt((dx * dx + dy * dy) + dz * dz);
      if (r == 0.0) {
        throw input_error(
            atoms.file(j), atoms.line[j],
            "atom " + std::to_string(j - atoms.n1 + 1) + " (" +
                std::string(names[name_of[j]]) +
                ") of the second molecule lies on atom " +
                std::to_string(i + 1) + " (" + std::string(names[name_of[i]]) +
                ") of the first molecule (" + atoms.file(i) + " line " +
                std::to_string(atoms.line[i]) + ", data point " +
                std::to_string(k) + ")");
      }
      if (ifcoul) eq = eq + kCoulomb * ((atoms.q[i] * atoms.q[j]) / r);
      const std::size_t key = name_of[i] * distinct + name_of[j];
      if (!looked_up[key]) {
        targets[key] = index.entries(names[name_of[i]], names[name_of[j]]);
        looked_up[key] = true;
      }
      for (int entry : targets[key]) filed[entry].push_back(r);
    }
  }
  g.pairs.begin_point();
  for (int entry = 0; entry < index.size(); ++entry) {
    const auto& list = filed[entry];
    if (list.empty()) continue;
    if (list.size() > static_cast<std::size_t>(g.numcord)) {
      throw Error(where + ": data point " + std::to_string(k) + " has " +
                  std::to_string(list.size()) +
                  " distances for the pair label '" + index.label(entry) +
                  "', more than the max number of coordinates (" +
                  std::to_string(g.numcord) + ")");
    }
    g.pairs.add_group(entry / index.columns() + 1,
                      entry % index.columns() + 1, list);
  }
  return eq;
}

double distance(Layout layout, ListFiles& lists, const PairIndex& index,
                bool ifcoul, int k, Globe& g) {
  const Atoms atoms = read_atoms(layout, lists, k);
  std::string signature = std::to_string(atoms.n1);
  for (const std::string& name : atoms.name) {
    const std::string_view t = trim_right(name);
    signature += '|';
    signature += t;
    if (std::find(lists.atom_names.begin(), lists.atom_names.end(), t) ==
        lists.atom_names.end()) {
      lists.atom_names.emplace_back(t);
    }
  }
  lists.signatures.push_back(std::hash<std::string>{}(signature));
  return file_pairs(atoms, index, ifcoul, k,
                    "molfile.txt:" + std::to_string(atoms.list_line), g);
}

}  // namespace tarnel
