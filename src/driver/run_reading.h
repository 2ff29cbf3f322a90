// The data points of a run: the main set through its reader, then the
// --train and --validate sets.
#pragma once

#include <vector>

#include "driver/run_inputs.h"
#include "driver/tarnel.h"
#include "report/run_record.h"

namespace tarnel {

// Appends the main set's points and the training sets' to rec; returns
// the validation sets, each its own record.
std::vector<Record> read_run_points(const RunRequest& request, RunInputs& in,
                                    Record& rec, Log& log);

}  // namespace tarnel
