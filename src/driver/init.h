// tarnel init DIR: a run directory for a least-squares fit of a data set,
// so that a first fit takes one command. Writes DIR/input (every setting
// under a label line that says what it is) and DIR/parameter.txt (every
// atom type of the data with typical starting values of its element), and
// returns the command that runs the fit.
#pragma once

#include <string>
#include <vector>

#include "driver/extxyz_set.h"
#include "geometry/typical_values.h"

namespace tarnel {

struct InitRequest {
  std::string directory;       // as given
  std::vector<DataFile> data;  // --data files; none: DIR holds the five files
  ExtxyzSettings extxyz;
  // The extended XYZ options as typed, repeated in the command.
  std::vector<std::string> options;
};

// What `tarnel init` finds in extended XYZ files: their frame count,
// whether every frame holds charges, whether one gives no energy unit,
// and the parameter table it would write (every type with the typical
// starting values of its element). Warns of types of no known element.
struct ExtxyzSurvey {
  int points = 0;
  bool charged = true, unit_assumed = false;
  std::string parameters;
};
ExtxyzSurvey survey_extxyz_files(const std::vector<DataFile>& data,
                                 const ExtxyzSettings& extxyz);

// Writes the two files (refusing to overwrite either) and returns the
// command line to run; throws Error on a faulty data set.
std::string init_run_directory(const InitRequest& request);

}  // namespace tarnel
