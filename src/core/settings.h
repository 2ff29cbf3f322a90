// The settings of a run that sit beside the fitting state: what the control
// file chose and the labels of the parameter table.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"

namespace tarnel {

class NameTable;

struct Settings {
  std::string pottype;   // 30 characters
  std::string filetype;  // 30 characters
  bool ifenergy = false;
  bool ifcoul = false;
  bool ifnumer = false;
  bool ifweight = false;
  std::array<double, 2> gauss = {0, 0};  // sigma, weight factor
  double h = 0;     // numerical derivative step; 0 with analytic ones
  double step = 0;  // descent step length, as read
  int maxstep = 0;
  double conver = 0;  // convergence limit on the gradient norm
  // Lines of "input" where settings stood, for messages.
  long pottype_line = 0, ninitial_line = 0, nfinal_line = 0, filetype_line = 0,
       gauss_line = 0, maxstep_line = 0, numcord_line = 0;
  // --types: atom names to parameter labels (null: names are labels).
  const NameTable* types = nullptr;
};

// The geometry layout named by the first 10 characters of the file type,
// trailing blanks removed: "xyz", "mol" or anything else.
inline std::string layout_name(const Settings& s) {
  return std::string(trim_right(s.filetype.substr(0, 10)));
}

struct Labels {
  Array1<std::string> atomtype;  // npara, 6 characters; empty in pair mode
  Array2<std::string> atompair;  // npara x npara, 12 characters; npara x 1
                                 // in pair mode
  std::vector<long> lines;       // the line of parameter.txt of each entry
};

// The label of entry i: its type label with combination rules, its pair
// label in pair mode.
inline const std::string& entry_label(const Labels& labels, const Globe& g,
                                      int i) {
  return g.ifcombrul ? labels.atomtype(i) : labels.atompair(i, 1);
}

}  // namespace tarnel
