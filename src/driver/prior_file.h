// The priors of the least-squares fit: centred on the start with the
// default widths, changed by a file of lines "LABEL PARAM CENTRE WIDTH",
// by an earlier results file, or by the prior lines a saved parameter
// table carries, so that a continued fit keeps its centres.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/globe.h"
#include "core/settings.h"
#include "fitting/fit_result.h"
#include "potentials/function.h"

namespace tarnel {

// The narrowest prior a file may ask for (on ln theta, or relative to the
// centre): narrower ones hold a parameter no better, and by 1e-12 they
// spoil the solve.
inline constexpr double kMinPriorWidth = 1e-6;
inline constexpr const char* kMinPriorWidthText = "1e-6";

// One row per optimised entry, d, r and a; `path` empty: all defaults.
// Lines "LABEL PARAM CENTRE WIDTH" or "LABEL PARAM WIDTH" (centred on the
// start); LABEL '*' stands for every fitted entry (a line naming the
// entry wins, in any order; a wildcard a line passes over a form without
// a), CENTRE 'start' for the start's value. Blank
// lines and lines starting with '#' are skipped; a malformed line (or a
// WIDTH below kMinPriorWidth) stops the run naming file and line. A file
// that starts with '{' is a results file (--json): the priors its
// least-squares fit used, centres and widths.
std::vector<std::array<Prior, 3>> read_priors(const std::string& path,
                                              const std::string& shown,
                                              const Form& form,
                                              const Globe& g,
                                              const Labels& labels);

// The priors a parameter table carries after its entries, lines "prior
// LABEL PARAM CENTRE WIDTH" (as --save-parameters writes them); all
// defaults when it has none.
std::vector<std::array<Prior, 3>> read_table_priors(const std::string& path,
                                                    const std::string& shown,
                                                    const Form& form,
                                                    const Globe& g,
                                                    const Labels& labels);

}  // namespace tarnel
