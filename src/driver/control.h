// The control file "input": every setting of the run, each on the line
// after a label line, echoed to the log as it is read.
#pragma once

#include <array>
#include <string>

#include "core/freeformat.h"
#include "core/globe.h"

namespace tarnel {

// Settings the driver keeps beside the fitting state.
struct Settings {
  std::string pottype;   // 30 characters
  std::string filetype;  // 30 characters
  bool ifenergy = false;
  bool ifcoul = false;
  bool ifnumer = false;
  bool ifweight = false;
  std::array<double, 2> gauss = {0, 0};  // sigma, weight factor
  int maxstep = 0;
  // Lines of "input" where settings stood, for messages.
  long pottype_line = 0, ninitial_line = 0, nfinal_line = 0, filetype_line = 0,
       gauss_line = 0, maxstep_line = 0;
};

// The geometry layout named by the first 10 characters of the file type,
// trailing blanks removed: "xyz", "mol" or anything else.
std::string layout_name(const Settings& s);

// Reads and echoes the whole control file into g and s.
void read_control(TextFile& input, Log& log, Globe& g, Settings& s);

// Stops the run on settings no run can use; called once the echo is out.
// A gradient check makes no descent steps, so it needs no step limit.
void check_control(const Globe& g, const Settings& s,
                   bool check_gradient = false);

}  // namespace tarnel
