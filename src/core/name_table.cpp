/*
 * Reads a two-column text table into rows and looks names up in it. read() strips comments, splits
 * each line on blanks and tabs and lets the caller's check judge the second word; a bad line ends
 * the reading with an error that names it. find() tries the literal rows before the wildcard ones,
 * each in file order, so the earliest of several duplicates wins.
 */
#include "core/name_table.h"

#include "core/error.h"
#include "core/freeformat.h"

namespace tarnel {

bool name_matches(std::string_view pattern, std::string_view name) {
  // Backtracking on the last star: linear for the short names here.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star stands for nothing at first; its place and the name position are kept so that a
      // later mismatch can lengthen it.
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Retries with the star taking one more character: "*ab" against "aab" fails at the second
      // 'a', then the star takes the first 'a' and "ab" fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_label(std::string_view value) {
  return !value.empty() && value.size() <= 6;
}

bool is_real(std::string_view value) {
  double v = 0;
  return parse_real(value, &v);
}

NameTable NameTable::read(const std::string& path, const std::string& shown,
                          std::string_view value_kind,
                          bool (*check)(std::string_view value)) {
  TextFile file = TextFile::open(path, shown);
  NameTable table;
  table.name_ = shown;
  while (!file.at_end()) {
    const long line = file.line();
    std::string_view text = file.expect_line("a line");
    text = text.substr(0, text.find('#'));
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      const std::size_t from = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
      if (i > from) words.push_back(text.substr(from, i - from));
    }
    if (words.empty()) continue;
    if (words.size() != 2 || !check(words[1])) {
      throw input_error(shown, line,
                        "expected an atom name or pattern and " +
                            std::string(value_kind) + ", found '" +
                            std::string(text) + "'");
    }
    // The words are views, so each row takes copies that outlive the local file.
    table.rows_.push_back({std::string(words[0]), std::string(words[1]),
                           words[0].find_first_of("*?") !=
                               std::string_view::npos});
  }
  return table;
}

const std::string* NameTable::find(std::string_view name) const {
  for (const Row& row : rows_) {
    if (!row.wild && row.pattern == name) return &row.value;
  }
  for (const Row& row : rows_) {
    if (row.wild && name_matches(row.pattern, name)) return &row.value;
  }
  return nullptr;
}

}  // namespace tarnel
