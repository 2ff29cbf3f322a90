// What a run reads before its data points: the control file, the
// parameter table, the ranges and the priors, with the main set's files
// opened in the order whose first missing file is named first.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "driver/tarnel.h"
#include "fitting/optimizers.h"
#include "potentials/function.h"
#include "report/run_record.h"
#include "sets/readers.h"

namespace tarnel {

struct RunInputs {
  const Form* form = nullptr;
  const Optimizer* optimizer = nullptr;
  std::vector<std::array<Bound, 3>> bounds;
  LeastSquaresSettings ls;  // the request's, with the priors as read
  std::unique_ptr<PointReader> reader;  // the main set's, its files open
};

// Reads them into rec (settings, parameters and their starts), echoing
// the control file and the parameter table to `log`; starts the threads
// once the control file gives the point count.
RunInputs read_run_inputs(const RunRequest& request, Record& rec, Log& log);

}  // namespace tarnel
