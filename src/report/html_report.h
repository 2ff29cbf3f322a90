// The run as one self-contained HTML page for a browser and a printer: the
// settings and inputs, the parameters with their standard errors where the
// fit estimated them, the warnings, the errors per set and per curve, and
// the pictures (parity, convergence, the curves) as inline SVG. Nothing is
// fetched: no script, no font, no network.
#pragma once

#include <string>
#include <vector>

#include "report/run_plot.h"
#include "report/run_record.h"

namespace tarnel {

// What the record does not hold; the settings shown are the fit's record
// (see fitting/fit_record.h).
struct ReportInputs {
  PlotChoices plot;
};

std::string html_report(const Record& rec, const ReportInputs& inputs);


}  // namespace tarnel
