#include "driver/run_reading.h"

#include <thread>

#include "core/threads.h"
#include "core/warnings.h"
#include "driver/data_sets.h"
#include "geometry/input_warnings.h"
#include "potentials/batch_exp.h"

namespace tarnel {

std::vector<Record> read_run_points(const RunRequest& request, RunInputs& in,
                                    Record& rec, Log& log) {
  Globe& g = rec.g;
  const Settings& s = rec.s;
  // The exponentials' start-up check on a spare core while the points
  // are read, rather than on the fit's first pass, where every thread
  // would wait for it; without a spare core the run's threads stay all
  // it uses.
  std::jthread exp_check;
  if (!s.ifenergy && thread_count() > 1 && thread_count() < usable_cores()) {
    exp_check = start_beside([] { exp_choice(); });
  }
  PairUse use;
  ReadRequest read = control_request(g, s, request.extxyz);
  read.progress = request.progress;
  read.keep_frames = request.keep_frames;
  in.reader->read(read, rec.labels, g, rec, log, use);
  in.reader.reset();
  if (exp_check.joinable()) exp_check.join();
  // Folds only where there is a fit to fold.
  const int folds = s.ifenergy ? 0 : request.cross_validate;
  std::vector<Record> validation;
  if (request.sets.empty() && folds == 0) {
    for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
  } else {
    // The table's entries are judged by all the training sets.
    for (const Warning& w : use.name_warnings()) warn(w);
    rec.sets.cross_validated = folds > 0;
    validation = read_other_sets(rec, request.sets,
                                 {request.progress, request.keep_frames}, &use);
    for (const Warning& w : use.entry_warnings(g, rec.labels)) warn(w);
    rec.sets.figures[0].directory = request.main_name;
    if (folds > 0) check_fold_count(folds, rec);
  }
  rec.points_read = true;
  return validation;
}

}  // namespace tarnel
