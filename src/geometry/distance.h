// One data point's geometry: its atoms read through the list files, every
// atom of the first molecule paired with every atom of the second, each
// pair's distance filed under the matching index pairs, and the Coulomb
// energy summed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/freeformat.h"
#include "driver/globe.h"

namespace tarnel {

// "xyz": one file per molecule, named in molfile.txt and molfile1.txt.
// "mol": one file per data point, named in molfile.txt.
enum class Layout { xyz, mol };

// The list files; molfile1.txt is read in the xyz layout only.
struct ListFiles {
  TextFile molfile;
  std::optional<TextFile> molfile1;
};

struct Atoms {
  int n1 = 0;  // atoms 0..n1-1 form the first molecule, the rest the second
  std::vector<std::string> name;  // 6 characters, blank-padded
  std::vector<double> x, y, z, q;
  // Where each atom was read, for messages.
  std::vector<std::string> file;
  std::vector<long> line;
  long list_line = 0;  // line of molfile.txt that named the data point
};

// Reads the atoms of data point k (1-based) in the given layout.
Atoms read_atoms(Layout layout, ListFiles& lists, int k);

// Pairs the atoms, files the distances of data point k into g.pairs under
// the labels of `atompair` (npara x npara, column 1 in pair mode) and
// returns the Coulomb energy (0 unless ifcoul).
double file_pairs(const Atoms& atoms, const Array2<std::string>& atompair,
                  bool ifcoul, int k, const std::string& where, Globe& g);

// Both steps for data point k; returns its Coulomb energy.
double distance(Layout layout, ListFiles& lists,
                const Array2<std::string>& atompair, bool ifcoul, int k,
                Globe& g);

}  // namespace tarnel
