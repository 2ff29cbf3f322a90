#include "driver/prior_file.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/error.h"
#include "core/freeformat.h"
#include "driver/parameter_lines.h"

namespace tarnel {

std::vector<std::array<Prior, 3>> read_priors(const std::string& path,
                                              const std::string& shown,
                                              const Form& form,
                                              const Globe& g,
                                              const Labels& labels) {
  std::vector<std::array<Prior, 3>> priors(
      static_cast<std::size_t>(std::max(g.nopt, 0)));
  if (path.empty()) return priors;
  const std::string expected =
      "expected LABEL PARAM CENTRE WIDTH, PARAM d, r or a";
  for_each_parameter_line(path, shown, form, g, labels, expected, 4, 4,
                          [&](const ParameterLine& l) {
    const std::vector<std::string>& w = l.words;
    const long line = l.line;
    const int entry = l.entry, p = l.p;
    double centre = 0, width = 0;
    if (!parameter_number(w[2], true, centre) ||
        !parameter_number(w[3], true, width) || !(width > 0)) {
      throw input_error(shown, line,
                        expected + ", CENTRE a number, WIDTH above zero");
    }
    // A prior row grows as 1/WIDTH and enters the normal equations
    // squared: far below this it swamps the data's terms (the solve loses
    // their digits, or its entries overflow) and the fit ends at the start
    // or short of its optimum with nothing said.
    if (width < kMinPriorWidth) {
      throw input_error(shown, line,
                        "expected a WIDTH of at least " +
                            std::string(kMinPriorWidthText) + ", found " +
                            w[3] +
                            "; to hold a parameter, fix it with --bounds");
    }
    priors[static_cast<std::size_t>(entry - 1)][p] = Prior{centre, width};
  });
  return priors;
}

}  // namespace tarnel
