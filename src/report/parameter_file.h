// The final parameters in the layout of the parameter table, as
// --save-parameters writes them.
#pragma once

#include <string>

#include "report/run_record.h"

namespace tarnel {

// The final parameters as a parameter table: same mode, labels and nopt,
// values with 17 significant digits. Empty when a value is not finite,
// since such a table could not be read back.
std::string parameter_table(const Record& rec);

// Whether every entry's own d, r and a is finite: what the parameter table
// and the exports need.
bool final_parameters_finite(const Record& rec);

}  // namespace tarnel
