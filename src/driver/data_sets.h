// The other data sets of a run: --train directories whose points join the
// fit after the main directory's, --validate directories judged with the
// final parameters, and the folds of --cross-validate.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sets/extxyz_points.h"
#include "driver/input_files.h"
#include "sets/progress.h"
#include "fitting/fit_result.h"
#include "fitting/optimizers.h"
#include "geometry/input_warnings.h"
#include "potentials/function.h"
#include "report/run_record.h"

namespace tarnel {

// A directory given on the command line, and what its points are for.
struct SetSource {
  std::string directory;  // as opened; paths inside it are DIR/name
  std::string name;       // as given, for messages and reports
  double weight = 1.0;    // of its term in the objective (training only)
  bool validate = false;  // judged after the fit, not fitted
  // Non-null: `directory` is an extended XYZ file, read with these settings
  // and the main control file, all its frames.
  const ExtxyzSettings* extxyz = nullptr;
};

// Stops the run, before anything is written, on a set directory that is
// missing or whose control file names another form or mode than the main
// one (`control`, shown as `control_name`).
void check_set_sources(const std::vector<SetSource>& sources,
                       const std::string& control,
                       const std::string& control_name);

// Adds the input files of a set directory, as listed_input_files does for
// the main one: protected from every output file.
void add_set_input_files(const std::string& directory, InputFiles& files);

// How the other sets are read: the progress line, and whether their
// extended XYZ frames are kept for a write-back.
struct SetReading {
  Progress* progress = nullptr;
  bool keep_frames = false;
};

// Appends the points of every training set to rec, after the main set's,
// and scales each point's weight by its set's weight over its point count
// (times the main set's count, so that the main set's weights stay).
// Returns the validation sets, read with the main set's parameter table.
// An extended XYZ set without frames stops the run. The training sets'
// pair use is merged into `use`.
std::vector<Record> read_other_sets(Record& rec,
                                    const std::vector<SetSource>& sources,
                                    const SetReading& reading,
                                    PairUse* use = nullptr);

// The steps of read_other_sets, for sets read elsewhere (the Python
// module): the main set's figures first and room for `others` sets; an
// empty record for a validation set read with rec's parameter table; a
// validation set `v` as set s (its first point on line `first`); the
// training points' Gaussian weights kept and, when `trained`, scaled.
void begin_sets(Record& rec, std::size_t others);
Record validation_record(const Record& rec);
void add_validation_set(Record& rec, std::size_t s, const std::string& name,
                        Record v, int first, std::vector<Record>& validation);
void end_sets(Record& rec, bool trained);

// Each set's figures against the final model: training sets from
// rec.model, validation sets by model energies of their points.
void judge_sets(const Form& form, Record& rec, std::vector<Record>& validation);

// K fits by `optimizer`, each on the training points less one fold, from
// the parameters of `start`, with the problem's form, labels, ranges,
// curves and stop; nothing goes to the log. A fold's fit is that of a run on its
// training points alone.
void cross_validate(int k, const Optimizer& optimizer,
                    const FitSettings& settings, const Problem& problem,
                    const Globe& start, Record& rec);

// Refuses a fold count larger than the number of curves.
void check_fold_count(int k, const Record& rec);

// The table of sets on `out`: set, role, points, RMSE, MAE.
void print_set_table(const Record& rec, std::FILE* out);

}  // namespace tarnel
