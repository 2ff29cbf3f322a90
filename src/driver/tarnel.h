// The run: settings, parameter table, every data point, then the fit or
// the energy table alone, the result block and the final parameters.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/data_sets.h"
#include "driver/extxyz_set.h"
#include "fitting/fit_record.h"
#include "sets/progress.h"
#include "fitting/fit_result.h"
#include "fitting/optimizers.h"
#include "potentials/function.h"
#include "report/run_record.h"

namespace tarnel {

// Why an output cannot be written for `form`, or nothing.
using FormRefusal = std::optional<std::string> (*)(const Form& form);

struct RunRequest {
  bool check_gradient = false;  // compare the gradients instead of fitting
  Progress* progress = nullptr;
  // The control file: where to read it, and its name in messages.
  std::string control = "input";
  std::string control_name = "input";
  // Asked once the control file is read and checked, before any other
  // input: refusals that need its form (an export it has no style for).
  std::vector<FormRefusal> form_refusals;
  // The optimiser of the fit (null: the first row, the descent), the
  // least-squares settings and the ranges file; the iteration limit comes
  // from the control file.
  const Optimizer* optimizer = nullptr;
  LeastSquaresSettings ls;
  std::string bounds;       // the ranges file, as opened
  std::string bounds_name;  // and as given, for messages
  std::string prior;        // the priors file, as opened (empty: none)
  std::string prior_name;   // and as given
  // The fit's options given on the command line (see fit_options_given):
  // a run warns about those its fit does not read.
  std::vector<std::string> fit_options;
  bool quiet = false;       // no summary line on standard error
  // Other data sets: --train and --validate directories in order, the
  // main directory's name in reports, and the folds of --cross-validate
  // (0: none).
  std::vector<SetSource> sets;
  std::string main_name = ".";
  int cross_validate = 0;
  int bootstrap = 0;  // --bootstrap: resamples of the curves (0: none)
  // --data: extended XYZ files in place of QM.txt, the list and geometry
  // files, read with these settings (the type map also holds for those).
  std::vector<DataFile> data;
  ExtxyzSettings extxyz;
  // The command line's part of the fit's record (see fitting/fit_record.h).
  FitRecord record;
  // Keep the frames read for --write-extxyz (see PointSet::frames).
  bool keep_frames = false;
  // Asked between two passes whether to stop (empty: a signal came).
  std::function<bool()> stop;
};

// Runs in the current directory, writing the log to `out`. Returns the exit
// status; throws Error when an input is faulty.
int run(std::FILE* out, const RunRequest& request, Record& record);

// The fit (or the gradient check, or the energies alone), the folds and
// the bootstrap of the points read into rec, then the end of the log:
// the part of a run after its reading, for points read elsewhere too.
struct RunInputs;
int fit_points(const RunRequest& request, RunInputs& in, Record& rec,
               std::vector<Record>& validation, Log& log);

// A run without options.
int run(std::FILE* out);

}  // namespace tarnel
