// The parameter table "parameter.txt": sizes, then one entry per atom type
// (combination rules) or pair type (pair mode); and the final listing.
#pragma once

#include <string>

#include "core/freeformat.h"
#include "core/globe.h"
#include "core/settings.h"

namespace tarnel {

// Reads npara and nopt and echoes nopt.
void read_parameter_sizes(TextFile& in, Log& log, Globe& g);

// Reads and echoes every entry, creates the parameter and gradient tables
// and, with combination rules, builds the pair labels and derives every
// unlike pair.
void read_parameter_entries(TextFile& in, Log& log, Globe& g, Labels& labels);

// The pair label of two names: both trimmed, joined, cut or padded to 12.
std::string join_label(std::string_view first, std::string_view second);

// The listing that ends every run.
void print_final_parameters(Log& log, const Globe& g, const Labels& labels);

}  // namespace tarnel
