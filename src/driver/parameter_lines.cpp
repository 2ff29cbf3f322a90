/*
 * Reads a file of per-parameter lines and passes each checked line to a callback. The value words
 * stay text, for parameter_number() to convert. One ParameterLine is reused throughout, so a
 * callback that keeps a line must copy it.
 */
#include "driver/parameter_lines.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/error.h"
#include "core/freeformat.h"

namespace tarnel {

void for_each_parameter_line(
    const std::string& path, const std::string& shown, const Form& form,
    const Globe& g, const Labels& labels, const std::string& expected,
    std::size_t min_words, std::size_t max_words,
    const std::function<void(const ParameterLine&)>& take) {
  TextFile in = TextFile::open(path, shown);
  std::string_view text;
  ParameterLine l;
  for (l.line = in.line(); in.next_line(&text); l.line = in.line()) {
    std::istringstream words{std::string(text)};
    l.words.clear();
    for (std::string s; words >> s;) l.words.push_back(s);
    const std::vector<std::string>& w = l.words;
    if (w.empty() || w[0].starts_with("#")) continue;
    // The count is tested first, so w[1] exists as long as min_words is at least 2.
    if (w.size() < min_words || w.size() > max_words || w[1].size() != 1 ||
        std::string("dra").find(w[1][0]) == std::string::npos) {
      throw input_error(shown, l.line, expected);
    }
    l.entry = 0;
    for (int j = 1; j <= g.nopt; ++j) {
      // There is no early exit: if two entries share a label, the later one is taken.
      if (trim_right(entry_label(labels, g, j)) == w[0]) l.entry = j;
    }
    if (l.entry == 0) {
      throw input_error(shown, l.line,
                        "'" + w[0] + "' is not the label of a fitted entry");
    }
    l.p = static_cast<int>(std::string("dra").find(w[1][0]));
    if (l.p == 2 && !form.has_shape) {
      throw input_error(shown, l.line, std::string(form.name) + " has no a");
    }
    take(l);
  }
}

bool parameter_number(const std::string& word, bool finite, double& v) {
  char* end = nullptr;
  v = std::strtod(word.c_str(), &end);
  // The number must reach the end of the word, so "1.5x" fails. "1e999" overflows to infinity and
  // passes only when `finite` is false.
  return !word.empty() && *end == '\0' &&
         (finite ? std::isfinite(v) : !std::isnan(v));
}

}  // namespace tarnel
