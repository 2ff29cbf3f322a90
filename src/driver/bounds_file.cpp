/*
 * Builds a table of fit ranges that starts from the form's defaults, then overwrites single cells
 * from the lines of an optional file. The line walker calls back once per parsed line, and a line
 * of neither accepted shape throws.
 */
#include "driver/bounds_file.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/error.h"
#include "core/freeformat.h"
#include "driver/parameter_lines.h"

namespace tarnel {

std::vector<std::array<Bound, 3>> read_bounds(const std::string& path,
                                              const std::string& shown,
                                              const Form& form, const Globe& g,
                                              const Labels& labels) {
  // A negative nopt counts as 0; cast to size_t as it is, it would ask for a huge table.
  std::vector<std::array<Bound, 3>> bounds(
      static_cast<std::size_t>(std::max(g.nopt, 0)), form.bounds);
  if (path.empty()) return bounds;
  const std::string expected =
      "expected LABEL PARAM LOW HIGH or LABEL PARAM fixed, PARAM d, r or a";
  for_each_parameter_line(path, shown, form, g, labels, expected, 3, 4,
                          [&](const ParameterLine& l) {
    const std::vector<std::string>& w = l.words;
    const long line = l.line;
    // Entries count from 1 and rows from 0, so entry 3 with p 1 is bounds[2][1].
    Bound& b = bounds[static_cast<std::size_t>(l.entry - 1)][l.p];
    double low = 0, high = 0;
    if (w.size() == 3 && w[2] == "fixed") {
      // Only the flag changes; the low and high already in the cell stay.
      b.fixed = true;
    } else if (w.size() == 4 && parameter_number(w[2], false, low) &&
               parameter_number(w[3], false, high) && low <= high) {
      b = Bound{low, high, false};
    } else {
      throw input_error(shown, line, expected + ", LOW <= HIGH");
    }
  });
  return bounds;
}

}  // namespace tarnel
