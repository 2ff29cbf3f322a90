// The end of a run: the result block and the final parameters in the log,
// the summaries on standard error, and the exit status of a fit whose
// numbers are not all finite.
#pragma once

#include <cstdio>

#include "driver/tarnel.h"
#include "fitting/bootstrap.h"
#include "fitting/fit_result.h"
#include "report/run_record.h"

namespace tarnel {

// The least-squares fit says on standard error how it ended; the
// descent's account is its log.
void print_fit_summary(const Record& rec, std::FILE* out);

void print_bootstrap_summary(const Bootstrap& b, std::FILE* out);

// Writes the result block, the final parameters and (with other sets) the
// set table; returns the run's exit status.
int finish_run(const RunRequest& request, Record& rec, Log& log);

}  // namespace tarnel
