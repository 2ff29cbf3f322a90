// The files that say something per fitted parameter (ranges, priors): one
// line "LABEL PARAM VALUE..." each, blank lines and lines starting with '#'
// skipped, read as every other input (bounded; a NUL byte or a failed read
// refused).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/globe.h"
#include "core/settings.h"
#include "potentials/function.h"

namespace tarnel {

struct ParameterLine {
  long line = 0;
  std::vector<std::string> words;  // LABEL PARAM and the values
  int entry = 0;                   // the fitted entry LABEL names
  int p = 0;                       // PARAM: 0 d, 1 r, 2 a
};

// Calls `take` for each line of the file at `path` (named `shown`): with
// `min_words` to `max_words` words, LABEL a fitted entry's label and PARAM
// one of d, r, a (a not for a form without it); else stops the run naming
// the file and the line, with `expected` saying what a line holds.
void for_each_parameter_line(
    const std::string& path, const std::string& shown, const Form& form,
    const Globe& g, const Labels& labels, const std::string& expected,
    std::size_t min_words, std::size_t max_words,
    const std::function<void(const ParameterLine&)>& take);

// A whole word as a number: a finite one when `finite`, else any but NaN.
bool parameter_number(const std::string& word, bool finite, double& v);

}  // namespace tarnel
