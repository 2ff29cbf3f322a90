/*
 * Builds the table of priors, one row per fitted entry with slots for d, r and a, by starting from
 * defaults and overwriting what the input names. read_priors looks at the first non-blank
 * character to choose between a JSON results file and a file of lines; read_table_priors picks the
 * prior lines out of a parameter table and hands them to the same take_lines. Labels are looked up
 * in the run's own tables, so Globe and Labels must be filled before either is called. Bad input
 * is thrown as an error, so no half-filled table is returned.
 */
#include "driver/prior_file.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.h"
#include "core/freeformat.h"
#include "driver/parameter_lines.h"

namespace tarnel {

namespace {

// The fitted entry labelled `label`; 0: none.
int entry_of(const std::string& label, const Globe& g, const Labels& labels) {
  // Entries count from 1, which leaves 0 free for "none"; of two equal labels the first wins. The
  // stored label is trimmed because a word split from a line has no trailing blanks.
  for (int j = 1; j <= g.nopt; ++j) {
    if (trim_right(entry_label(labels, g, j)) == label) return j;
  }
  return 0;
}

// The words of the file's lines, with their line numbers, read as every
// other input.
struct Line {
  long line;
  std::vector<std::string> words;
};

// A blank line comes back with no words, and comment lines come back too: callers filter them out
// before take_lines, which demands three or four words.
std::vector<Line> lines_of(const std::string& path, const std::string& shown) {
  TextFile in = TextFile::open(path, shown);
  std::string_view text;
  std::vector<Line> out;
  // The number is taken before next_line moves on, here and in the loop's step, so an error can
  // name the line its words came from.
  for (long line = in.line(); in.next_line(&text); line = in.line()) {
    std::istringstream words{std::string(text)};
    Line l{line, {}};
    for (std::string s; words >> s;) l.words.push_back(s);
    out.push_back(std::move(l));
  }
  return out;
}

// Fills `priors` from lines LABEL PARAM [CENTRE] WIDTH: the wildcard's
// first, then the named entries', so that a named one wins.
void take_lines(const std::vector<Line>& lines, const std::string& shown,
                const Form& form, const Globe& g, const Labels& labels,
                std::vector<std::array<Prior, 3>>& priors) {
  const std::string expected =
      "expected LABEL PARAM CENTRE WIDTH or LABEL PARAM WIDTH, LABEL a "
      "fitted entry or *, PARAM d, r or a";
  // With the lines "X d 0.1" and "* d 0.5", pass 0 gives every d the width 0.5 and pass 1 then
  // sets X's to 0.1, although X came first. Within one pass a later line replaces an earlier one.
  // The shape of every line is checked before the pass is, so a malformed named line already stops
  // the run in pass 0.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Line& l : lines) {
      const std::vector<std::string>& w = l.words;
      // The size tests come first because the later ones index w[1] and its first character.
      if ((w.size() < 3 || w.size() > 4) || w[1].size() != 1 ||
          std::string("dra").find(w[1][0]) == std::string::npos) {
        throw input_error(shown, l.line, expected);
      }
      const bool every = w[0] == "*";
      if (every != (pass == 0)) continue;
      const int entry = every ? 0 : entry_of(w[0], g, labels);
      if (!every && entry == 0) {
        throw input_error(shown, l.line,
                          "'" + w[0] + "' is not the label of a fitted entry");
      }
      // The position in "dra" is the slot in the prior row: d 0, r 1, a 2.
      const int p = static_cast<int>(std::string("dra").find(w[1][0]));
      // A wildcard names every entry's a that there is.
      if (p == 2 && !form.has_shape && every) continue;
      if (p == 2 && !form.has_shape) {
        throw input_error(shown, l.line, std::string(form.name) + " has no a");
      }
      // A centre left as NaN stands for the start's value. "X r 0.3" and "X r start 0.3" both give
      // centre NaN and width 0.3, since the width is the last word in either form.
      double centre = std::nan(""), width = 0;
      const std::string& width_word = w.back();
      const bool centre_ok = w.size() == 3 || w[2] == "start" ||
                             parameter_number(w[2], true, centre);
      if (!centre_ok || !parameter_number(width_word, true, width) ||
          !(width > 0)) {
        throw input_error(
            shown, l.line,
            expected + ", CENTRE a number or start, WIDTH above zero");
      }
      // A prior row grows as 1/WIDTH and enters the normal equations
      // squared: far below this it swamps the data's terms (the solve
      // loses their digits, or its entries overflow) and the fit ends at
      // the start or short of its optimum with nothing said.
      if (width < kMinPriorWidth) {
        throw input_error(shown, l.line,
                          "expected a WIDTH of at least " +
                              std::string(kMinPriorWidthText) + ", found " +
                              width_word +
                              "; to hold a parameter, fix it with --bounds");
      }
      // j counts entries from 1 while the rows of priors count from 0.
      for (int j = 1; j <= g.nopt; ++j) {
        if (every || j == entry) {
          priors[static_cast<std::size_t>(j - 1)][p] = Prior{centre, width};
        }
      }
    }
  }
}

bool starts_with_brace(const std::string& path) {
  // A separate stream only peeks at the file; the chosen reader opens it afresh. A file that
  // cannot be read or holds only blanks gives false and so goes on to the line reader.
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

// The priors a results file's least-squares fit used.
void take_results(const std::string& path, const std::string& shown,
                  const Globe& g, const Labels& labels,
                  std::vector<std::array<Prior, 3>>& priors) {
  TextFile in = TextFile::open(path, shown);
  std::string text;
  std::string_view line;
  while (in.next_line(&line)) {
    text += line;
    text += '\n';
  }
  const std::string what =
      shown + ": expected a results file (--json) of a least-squares fit "
              "with priors: fit.least_squares.parameters and prior centres "
              "and widths";
  // With the last argument false a syntax error does not throw but gives a discarded value, tested
  // next.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) throw Error(shown + ": not a JSON results file");
  const auto* fit = j.contains("fit") ? &j["fit"] : nullptr;
  // contains is false on anything but an object, so a "fit" that is null ends in this error as
  // well.
  if (fit == nullptr || !fit->contains("least_squares")) throw Error(what);
  const nlohmann::json& ls = (*fit)["least_squares"];
  if (!ls.contains("parameters") || !ls.contains("prior") ||
      !ls["prior"].is_object()) {
    throw Error(what);
  }
  const nlohmann::json& names = ls["parameters"];
  const nlohmann::json& centres = ls["prior"]["centres"];
  const nlohmann::json& widths = ls["prior"]["widths"];
  // The three arrays are read in parallel, element i of each describing one parameter, so their
  // lengths must agree.
  if (!names.is_array() || !centres.is_array() || !widths.is_array() ||
      names.size() != centres.size() || names.size() != widths.size()) {
    throw Error(what);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string() || !centres[i].is_number() ||
        !widths[i].is_number()) {
      throw Error(what);
    }
    const std::string name = names[i].get<std::string>();
    // Split at the last blank, since a label may hold blanks itself: "A B d" gives label "A B" and
    // param "d". Without a blank, param is empty and the name is refused below.
    const std::size_t space = name.rfind(' ');
    const std::string label =
        space == std::string::npos ? name : name.substr(0, space);
    const std::string param =
        space == std::string::npos ? "" : name.substr(space + 1);
    const int entry = entry_of(label, g, labels);
    const std::size_t p = std::string("dra").find(param);
    // The size test is needed beside find, which reports position 0 for an empty param and for
    // "dr" as well.
    if (entry == 0 || param.size() != 1 || p == std::string::npos) {
      throw Error(shown + ": '" + name +
                  "' is not a parameter of a fitted entry of this run");
    }
    const double width = widths[i].get<double>();
    // Written as a negated comparison so that a NaN is refused too.
    if (!(width >= kMinPriorWidth) || !std::isfinite(width)) {
      throw Error(shown + ": the prior width of '" + name +
                  "' is below " + kMinPriorWidthText);
    }
    priors[static_cast<std::size_t>(entry - 1)][p] =
        Prior{centres[i].get<double>(), width};
  }
}

}  // namespace

std::vector<std::array<Prior, 3>> read_priors(const std::string& path,
                                              const std::string& shown,
                                              const Form& form,
                                              const Globe& g,
                                              const Labels& labels) {
  // A negative nopt converted to size_t would ask for a huge vector, hence the floor of zero.
  std::vector<std::array<Prior, 3>> priors(
      static_cast<std::size_t>(std::max(g.nopt, 0)));
  if (path.empty()) return priors;
  if (starts_with_brace(path)) {
    take_results(path, shown, g, labels, priors);
    return priors;
  }
  std::vector<Line> lines;
  for (Line& l : lines_of(path, shown)) {
    // Words are already split here, so an indented "# note" counts as a comment too. Lines kept
    // retain their numbers in the file.
    if (l.words.empty() || l.words[0].starts_with("#")) continue;
    lines.push_back(std::move(l));
  }
  take_lines(lines, shown, form, g, labels, priors);
  return priors;
}

std::vector<std::array<Prior, 3>> read_table_priors(const std::string& path,
                                                    const std::string& shown,
                                                    const Form& form,
                                                    const Globe& g,
                                                    const Labels& labels) {
  std::vector<std::array<Prior, 3>> priors(
      static_cast<std::size_t>(std::max(g.nopt, 0)));
  std::vector<Line> lines;
  for (Line& l : lines_of(path, shown)) {
    // An entry line has four words; a prior line five, the first "prior".
    if (l.words.size() != 5 || l.words[0] != "prior") continue;
    // Without its first word, "prior X d 0.2 0.1" reaches take_lines as "X d 0.2 0.1", the form a
    // prior file uses.
    l.words.erase(l.words.begin());
    lines.push_back(std::move(l));
  }
  take_lines(lines, shown, form, g, labels, priors);
  return priors;
}

}  // namespace tarnel
