// The results file (--json): everything the run recorded, as JSON.
#pragma once

#include <string>
#include <vector>

#include "report/run_record.h"

namespace tarnel {

// Everything the run recorded, with the statistics users compare fits by;
// `error` is empty after a completed run.
std::string results_json(const Record& rec, int status,
                         const std::string& error);

// The results file's "fit_settings": the settings the fit used.
std::string fit_settings_json(const FitRecord& record);

}  // namespace tarnel
