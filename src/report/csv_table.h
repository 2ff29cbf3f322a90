// The data points as a CSV table (RFC 4180: CRLF line ends, fields quoted
// when they hold a comma, a quote or a line end), one row per point, for
// spreadsheets and pandas.read_csv.
#pragma once

#include <string>
#include <string_view>

#include "report/run_record.h"

namespace tarnel {

// Header: data_point, line, name, reference_energy, coulomb_energy,
// reference_minus_coulomb, model_energy, residual, weight; numbers with 17
// significant digits (nan and inf as printf writes them).
std::string csv_table(const Record& rec);

// One field, quoted as RFC 4180 asks.
std::string csv_field(std::string_view s);

}  // namespace tarnel
