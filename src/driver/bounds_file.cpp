#include "driver/bounds_file.h"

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
  return !s.empty() && *end == '\0' && !std::isnan(v);
}

}  // namespace

std::vector<std::array<Bound, 3>> read_bounds(const std::string& path,
                                              const std::string& shown,
                                              const Form& form, const Globe& g,
                                              const Labels& labels) {
  std::vector<std::array<Bound, 3>> bounds(
      static_cast<std::size_t>(std::max(g.nopt, 0)), form.bounds);
  if (path.empty()) return bounds;
  // Read as every other input: bounded, a NUL byte or a failed read refused.
  TextFile in = TextFile::open(path, shown);
  std::string_view text;
  for (long line = in.line(); in.next_line(&text); line = in.line()) {
    std::istringstream words{std::string(text)};
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty() || w[0].starts_with("#")) continue;
    const std::string expected =
        "expected LABEL PARAM LOW HIGH or LABEL PARAM fixed, PARAM d, r or a";
    if (w.size() < 3 || w.size() > 4 || w[1].size() != 1 ||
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
    Bound& b = bounds[static_cast<std::size_t>(entry - 1)][p];
    double low = 0, high = 0;
    if (w.size() == 3 && w[2] == "fixed") {
      b.fixed = true;
    } else if (w.size() == 4 && number(w[2], low) && number(w[3], high) &&
               low <= high) {
      b = Bound{low, high, false};
    } else {
      throw input_error(shown, line, expected + ", LOW <= HIGH");
    }
  }
  return bounds;
}

}  // namespace tarnel
