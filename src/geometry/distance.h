// One data point's geometry: its atoms read through the list files, every
// atom of the first molecule paired with every atom of the second, each
// pair's distance filed under the matching index pairs, and the Coulomb
// energy summed.
#pragma once

#include "geometry/curves.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "core/name_table.h"
#include "core/warnings.h"

namespace tarnel {

// "xyz": one file per molecule, named in molfile.txt and molfile1.txt.
// "mol": one file per data point, named in molfile.txt.
enum class Layout { xyz, mol };

// The list files; molfile1.txt is read in the xyz layout only.
struct ListFiles {
  TextFile molfile;
  std::optional<TextFile> molfile1;
  std::vector<std::string> atom_names;  // distinct, in order first seen
  // Per data point, a hash of its atom names by molecule: equal for the
  // same two molecules, as along a dissociation curve.
  std::vector<std::size_t> signatures;
  std::vector<double> separations;  // per data point, see FiledPoint
};

struct Atoms {
  int n1 = 0;  // atoms 0..n1-1 form the first molecule, the rest the second
  std::vector<std::string> name;  // 6 characters, blank-padded
  std::vector<double> x, y, z, q;
  // Where each atom was read, for messages.
  std::string first_file, second_file;
  std::vector<long> line;
  const std::string& file(int n) const {
    return n < n1 ? first_file : second_file;
  }
  long list_line = 0;  // line of molfile.txt that named the data point
  std::vector<Warning> warnings;  // found while reading, given in order
  // Empties it, keeping its room for the next point.
  void clear();
};

// The geometry file names of the next data point, from the list files.
struct PointNames {
  std::string first, second;  // second: xyz layout only
  long list_line = 0, list1_line = 0;
  std::string list, list1;  // the list files as messages name them
};
PointNames read_point_names(Layout layout, ListFiles& lists);
// The same into `names`, reusing its room.
void read_point_names(Layout layout, ListFiles& lists, PointNames& names);

// Reads the atoms of data point k (1-based) from its geometry files, each
// name as the type map `types` labels it (see geometry/atom_types.h: the
// whole name is looked up, then cut to 6 characters). Reads no shared
// state, so points may be read on several threads at once.
Atoms read_atoms(Layout layout, const PointNames& names, int k,
                 const NameTable* types = nullptr);
// The same into `atoms`, reusing its room.
void read_atoms(Layout layout, const PointNames& names, int k, Atoms& atoms,
                const NameTable* types = nullptr);

// Which entries of the parameter table an atom pair is filed under, by
// the names of its two atoms.
class PairIndex {
 public:
  // `atompair` is npara x npara with combination rules, npara x 1 in pair
  // mode. Entries are numbered in summation order, first index outer.
  PairIndex(const Array2<std::string>& atompair, int npara, bool ifcombrul);

  // Entries taking the pair (first molecule's atom first): those whose
  // label is the forward label and, in pair mode, those whose label is the
  // reverse one; each at most once, ascending.
  std::vector<int> entries(std::string_view first,
                           std::string_view second) const;
  // The same, appended to `out`.
  void add_entries(std::string_view first, std::string_view second,
                   std::vector<int>& out) const;

  int size() const { return static_cast<int>(labels_.size()); }
  int columns() const { return columns_; }
  const std::string& label(int entry) const { return labels_[entry]; }

 private:
  // Entries whose label is first joined to second; null when none.
  const std::vector<int>* matching(std::string_view first,
                                   std::string_view second) const;
  std::vector<std::string> labels_;  // trimmed, by entry
  std::unordered_map<std::string, std::vector<int>> by_label_;
  int columns_;
  bool ifcombrul_;
};

// One data point's filed distances, in summation order, and its Coulomb
// energy (0 unless ifcoul).
struct FiledPoint {
  // The distances under one index pair: distances[first, first + count).
  using Group = PairTable::Group;
  std::vector<Group> groups;
  std::vector<double> distances;  // of all groups, in summation order
  double eq = 0;
  std::vector<std::string> names;  // its distinct atom names
  std::size_t signature = 0;       // see ListFiles::signatures
  // Distance between the centroids of the two molecules (angstrom); NaN
  // when a molecule has no atoms.
  double separation = 0;
  MoleculeShape shape{};  // see geometry/curves.h
  // The geometry files of the two molecules (the same in the mol layout).
  std::string first_file, second_file;
  // Per distinct name: its atoms, whether a pair of them took an entry, and
  // where its first atom stands (file and line).
  struct NameUse {
    int atoms = 0;
    bool filed = false;
    bool second_file = false;
    long line = 0;
  };
  std::vector<NameUse> uses;
  // "file:line" of a name's first atom, for messages.
  std::string place(const NameUse& use) const {
    return (use.second_file ? second_file : first_file) + ":" +
           std::to_string(use.line);
  }
  // Per pair of distinct names (first molecule's first) that took entries:
  // the two names (positions in names) and the entries, taken[from,
  // from + count) (0-based, as PairIndex numbers them).
  struct NamePair {
    int first, second;
    std::size_t from, count;
  };
  std::vector<NamePair> name_pairs;
  std::vector<int> taken;
  std::span<const int> entries(const NamePair& np) const {
    return std::span<const int>(taken).subspan(np.from, np.count);
  }
  std::vector<Warning> warnings;  // of the point, in the order found
  // Empties it, keeping its room for the next point.
  void clear();
};

// Pairs the atoms of data point k and files their distances. `where` names
// the point's list line for messages. Reads no shared state.
FiledPoint file_pairs(const Atoms& atoms, const PairIndex& index, bool ifcoul,
                      int numcord, int k, const std::string& where);
// The same into `point`, reusing its room.
void file_pairs(const Atoms& atoms, const PairIndex& index, bool ifcoul,
                int numcord, int k, const std::string& where,
                FiledPoint& point);

// The part of add_point that is not the pair table: atom names, signature
// and separation.
void add_point_names(const FiledPoint& point, ListFiles& lists);

// Appends a filed point to the pair table (points in order).
void add_point(const FiledPoint& point, ListFiles& lists, PairTable& pairs);

}  // namespace tarnel
