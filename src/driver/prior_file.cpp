#include "driver/prior_file.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/error.h"
#include "core/freeformat.h"

namespace tarnel {

namespace {

bool number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0' && std::isfinite(v);
}

}  // namespace

std::vector<std::array<Prior, 3>> read_priors(const std::string& path,
                                              const std::string& shown,
                                              const Form& form,
                                              const Globe& g,
                                              const Labels& labels) {
  std::vector<std::array<Prior, 3>> priors(
      static_cast<std::size_t>(std::max(g.nopt, 0)));
  if (path.empty()) return priors;
  // Read as every other input: bounded, a NUL byte or a failed read refused.
  TextFile in = TextFile::open(path, shown);
  std::string_view text;
  for (long line = in.line(); in.next_line(&text); line = in.line()) {
    std::istringstream words{std::string(text)};
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty() || w[0].starts_with("#")) continue;
    const std::string expected =
        "expected LABEL PARAM CENTRE WIDTH, PARAM d, r or a";
    if (w.size() != 4 || w[1].size() != 1 ||
        std::string("dra").find(w[1][0]) == std::string::npos) {
      throw input_error(shown, line, expected);
    }
    int entry = 0;
    for (int j = 1; j <= g.nopt; ++j) {
      if (trim_right(entry_label(labels, g, j)) == w[0]) entry = j;
    }
    if (entry == 0) {
      throw input_error(shown, line,
                        "'" + w[0] + "' is not the label of a fitted entry");
    }
    const int p = static_cast<int>(std::string("dra").find(w[1][0]));
    if (p == 2 && !form.has_shape) {
      throw input_error(shown, line, std::string(form.name) + " has no a");
    }
    double centre = 0, width = 0;
    if (!number(w[2], centre) || !number(w[3], width) || !(width > 0)) {
      throw input_error(shown, line,
                        expected + ", CENTRE a number, WIDTH above zero");
    }
    priors[static_cast<std::size_t>(entry - 1)][p] = Prior{centre, width};
  }
  return priors;
}

}  // namespace tarnel
