// The parameter ranges of the least-squares fit: the defaults, changed by
// a file of lines "LABEL PARAM LOW HIGH" or "LABEL PARAM fixed".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/globe.h"
#include "core/settings.h"
#include "potentials/function.h"

namespace tarnel {

// One row per optimised entry, d, r and a; `path` empty: the defaults.
// Blank lines and lines starting with '#' are skipped; a malformed line
// stops the run naming file and line.
std::vector<std::array<Bound, 3>> read_bounds(const std::string& path,
                                              const std::string& shown,
                                              const Form& form, const Globe& g,
                                              const Labels& labels);

}  // namespace tarnel
