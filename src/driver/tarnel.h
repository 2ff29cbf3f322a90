// The run: settings, parameter table, every data point, then the fit or
// the energy table alone, the result block and the final parameters.
#pragma once

#include <cstdio>

namespace tarnel {

// Exit status of a run whose final parameters or deviations are not finite.
inline constexpr int kExitDiverged = 3;

// Runs in the current directory, writing the log to `out`. Returns the exit
// status; throws Error when an input is faulty.
int run(std::FILE* out);

}  // namespace tarnel
