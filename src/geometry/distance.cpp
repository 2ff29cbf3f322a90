#include "geometry/distance.h"

#include <cmath>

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
    const std::string which = "atom " + ordinal(n, count);
    file.begin();
    atoms.name.push_back(file.next_text("the name of " + which, 6));
    atoms.file.push_back(file.name());
    atoms.line.push_back(file.value_line());
    atoms.x.push_back(file.next_real("the x coordinate of " + which));
    atoms.y.push_back(file.next_real("the y coordinate of " + which));
    atoms.z.push_back(file.next_real("the z coordinate of " + which));
    atoms.q.push_back(file.next_real("the charge of " + which));
    file.end();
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
  const std::string name2 =
      layout == Layout::xyz ? read_list_line(*lists.molfile1) : "";
  // Errors inside a geometry file also name the data point it belongs to.
  try {
    TextFile first = TextFile::open(name1);
    if (layout == Layout::xyz) {
      TextFile second = TextFile::open(name2);
      first.begin();
      const int n1 = read_count(first, "atom count");
      first.end();
      second.begin();
      const int n2 = read_count(second, "atom count");
      second.end();
      first.skip("the title line");
      second.skip("the title line");
      atoms.n1 = n1;
      read_atom_lines(first, n1, atoms);
      read_atom_lines(second, n2, atoms);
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

double file_pairs(const Atoms& atoms, const Array2<std::string>& atompair,
                  bool ifcoul, int k, const std::string& where, Globe& g) {
  const int npara = g.npara;
  const int columns = entry_columns(g);
  // Trimmed labels, and the distances of each entry, in summation order
  // (first index outer).
  std::vector<std::string_view> labels;
  std::vector<std::vector<double>> filed(
      static_cast<std::size_t>(npara > 0 ? npara * columns : 0));
  for (int i = 1; i <= npara; ++i) {
    for (int j = 1; j <= columns; ++j) labels.push_back(trim_right(atompair(i, j)));
  }
  double eq = 0.0;
  const int total = static_cast<int>(atoms.name.size());
  for (int i = 0; i < atoms.n1; ++i) {
    const std::string_view ni = trim_right(atoms.name[i]);
    for (int j = atoms.n1; j < total; ++j) {
      const double dx = atoms.x[i] - atoms.x[j];
      const double dy = atoms.y[i] - atoms.y[j];
      const double dz = atoms.z[i] - atoms.z[j];
      const double r = std::sqrt((dx * dx + dy * dy) + dz * dz);
      if (r == 0.0) {
        throw input_error(
            atoms.file[j], atoms.line[j],
            "atom " + std::to_string(j - atoms.n1 + 1) + " (" +
                std::string(trim_right(atoms.name[j])) +
                ") of the second molecule lies on atom " +
                std::to_string(i + 1) + " (" + std::string(ni) +
                ") of the first molecule (" + atoms.file[i] + " line " +
                std::to_string(atoms.line[i]) + ", data point " +
                std::to_string(k) + ")");
      }
      if (ifcoul) eq = eq + kCoulomb * ((atoms.q[i] * atoms.q[j]) / r);
      const std::string_view nj = trim_right(atoms.name[j]);
      const std::string forward = std::string(ni) + std::string(nj);
      if (g.ifcombrul) {
        // Every entry whose label matches gets the distance.
        for (std::size_t e = 0; e < labels.size(); ++e) {
          if (labels[e] == forward) filed[e].push_back(r);
        }
      } else {
        // Forward or else reverse: an entry takes a pair once.
        const std::string reverse = std::string(nj) + std::string(ni);
        for (std::size_t e = 0; e < labels.size(); ++e) {
          if (labels[e] == forward || labels[e] == reverse) {
            filed[e].push_back(r);
          }
        }
      }
    }
  }
  g.pairs.begin_point();
  for (int i = 1; i <= npara; ++i) {
    for (int j = 1; j <= columns; ++j) {
      const auto& list = filed[static_cast<std::size_t>((i - 1) * columns + (j - 1))];
      if (list.empty()) continue;
      if (list.size() > static_cast<std::size_t>(g.numcord)) {
        throw Error(where + ": data point " + std::to_string(k) + " has " +
                    std::to_string(list.size()) +
                    " distances for the pair label '" +
                    std::string(trim_right(atompair(i, j))) +
                    "', more than the max number of coordinates (" +
                    std::to_string(g.numcord) + ")");
      }
      g.pairs.add_group(i, j, list);
    }
  }
  return eq;
}

double distance(Layout layout, ListFiles& lists,
                const Array2<std::string>& atompair, bool ifcoul, int k,
                Globe& g) {
  const Atoms atoms = read_atoms(layout, lists, k);
  return file_pairs(atoms, atompair, ifcoul, k,
                    "molfile.txt:" + std::to_string(atoms.list_line), g);
}

}  // namespace tarnel
