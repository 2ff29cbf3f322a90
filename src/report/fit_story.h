// The parts of the report that tell what a fit is worth beyond its
// parameters: the fit quality (R², residual against separation, the worst
// points), the cross-validation, the priors, the correlations and which
// interval to trust. Energies in tables carry both units, a switch at the
// top of the page choosing one (CSS alone: the page runs no script).
#pragma once

#include <string>
#include <vector>

#include "report/curve_errors.h"
#include "report/run_record.h"

namespace tarnel {

// An energy in kJ/mol as markup in both units, the switch showing one;
// and a table cell of it.
std::string energy_text(double kj, const char* format = "%.6g");
std::string energy_cell(double kj, const char* format = "%.6g");
// "kJ/mol" or "kcal/mol", as the switch picks.
std::string unit_label();
std::string unit_switch();
const char* unit_style();

// 1 - SS_res / SS_tot over the rows of set `set`; NaN under two points or
// without spread.
double r_squared(const std::vector<PointRow>& rows, int set);

std::string quality_section(const RunPoints& points);
// Empty where the run has none.
std::string cross_validation_section(const Record& rec);
std::string priors_section(const Record& rec);
std::string correlations_section(const Record& rec);
std::string interval_advice(const Record& rec);

}  // namespace tarnel
