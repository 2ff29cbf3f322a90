// tarnel init DIR: a run directory for a least-squares fit of a data set,
// so that a first fit takes one command. Writes DIR/input (every setting
// under a label line that says what it is) and DIR/parameter.txt (every
// atom type of the data with typical starting values of its element), and
// returns the command that runs the fit.
#pragma once

#include <string>
#include <vector>

#include "driver/extxyz_set.h"

namespace tarnel {

struct InitRequest {
  std::string directory;       // as given
  std::vector<DataFile> data;  // --data files; none: DIR holds the five files
  ExtxyzSettings extxyz;
  // The extended XYZ options as typed, repeated in the command.
  std::vector<std::string> options;
};

// Starting values of one element: well depth d (kJ/mol) and distance r of
// the minimum (angstrom), of the 12-6 van der Waals terms of UFF (see the
// README); a = 12 gives a Morse well the curvature of such a 12-6 well.
struct TypicalValues {
  const char* element;
  double d, r;
};
// Null for an element not in the table.
const TypicalValues* typical_values(const std::string& element);
// The element an atom name stands for: its first two letters ("Cl1"),
// else its first ("C12", "HW"), as far as the table knows it; empty when
// it knows neither.
std::string element_of(const std::string& name);

// Writes the two files (refusing to overwrite either) and returns the
// command line to run; throws Error on a faulty data set.
std::string init_run_directory(const InitRequest& request);

}  // namespace tarnel
