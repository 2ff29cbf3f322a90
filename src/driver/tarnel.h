// The run: settings, parameter table, every data point, then the fit or
// the energy table alone, the result block and the final parameters.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/control.h"
#include "core/globe.h"
#include "driver/parameters.h"
#include "driver/progress.h"
#include "fitting/descent.h"

namespace tarnel {

// Exit status of a run whose final parameters or deviations are not finite.
inline constexpr int kExitDiverged = 3;
// Exit status of a gradient check that finds a disagreement.
inline constexpr int kExitGradientMismatch = 4;

struct RunRequest {
  bool check_gradient = false;  // compare the gradients instead of fitting
  Progress* progress = nullptr;
};

enum class FitEnd { none, converged, step_limit };

// What a run read and produced, as far as it got, for the results file.
struct Record {
  Globe g;
  Settings s;
  Labels labels;
  bool control_read = false;
  bool parameters_read = false;
  bool points_read = false;
  bool finished = false;
  Array2<double> d0, r0, a0;   // the parameters before the fit
  std::vector<double> e_read;  // reference energies as read
  std::vector<double> model;   // model energies of the energy table
  double step0 = 0;            // step length before the fit
  int nitera = 0;
  FitEnd end = FitEnd::none;
  std::vector<PassReport> passes;
  std::vector<std::string> geometry_files;  // every geometry file named
  std::vector<std::string> atom_names;      // distinct, in order first seen
  std::vector<std::size_t> signatures;      // per point, see ListFiles
};

// Runs in the current directory, writing the log to `out`. Returns the exit
// status; throws Error when an input is faulty.
int run(std::FILE* out, const RunRequest& request, Record& record);

// A run without options.
int run(std::FILE* out);

}  // namespace tarnel
