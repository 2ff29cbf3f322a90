// The results frames' comment line: every text, hostile ones too, read
// back by the frame reader as it was, or the write refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/error.h"
#include "geometry/extxyz.h"
#include "report/extxyz_file.h"

namespace tarnel {
namespace {

// One frame of one atom whose comment line holds `name`, written with the
// data file `set`.
std::string written(const std::string& name, const std::string& set) {
  ExtxyzFrame frame;
  frame.index = 3;
  frame.atoms = 1;
  frame.info = {{"name", name}};
  frame.width = 4;
  frame.values = {"H", "0", "0", "0"};
  std::string out;
  write_result_frame(frame, {-1.5, 0.25, -1.75, -1.0, set, 2, "train"}, out);
  return out;
}

std::string comment_line(const std::string& text) {
  const std::size_t from = text.find('\n') + 1;
  return text.substr(from, text.find('\n', from) - from);
}

TEST(ResultsFrame, TextsReadBackAsTheyWere) {
  // A word, blanks, ASE's delimiters at the start and inside, the quote,
  // the backslash, '=', a no-break space (a blank to Python), UTF-8.
  const char* texts[] = {"plain",     "two words", "[1 2",     "{x",
                         "a[b]c",     "it's",      "say \"hi\"", "back\\slash",
                         "\\\"",      "a=b",       "",          "nb\u00a0sp",
                         "Überlagerung", "tab\there", "ends\\"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const std::string text = written(t, t);
    // Three lines: the count, the comment, the atom.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    const std::string line = comment_line(text);
    std::string error;
    const auto pairs = split_comment(line, &error);
    ASSERT_EQ(error, "");
    std::string name, set;
    for (const auto& [k, v] : pairs) {
      if (k == "name") name = v;
      if (k == "set") set = v;
    }
    EXPECT_EQ(name, t);
    EXPECT_EQ(set, t);
  }
}

TEST(ResultsFrame, TextsNoCommentLineHoldsAreRefused) {
  const struct {
    const char* name;
    const char* set;
    const char* said;
  } cases[] = {
      {"ok", "two\nlines.extxyz", "'set' has a value with a line break"},
      {"a\rb", "s.extxyz", "'name' has a value with a line break"},
      {"ok", "bad\xff.extxyz", "'set' has a value that is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    try {
      written(c.name, c.set);
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("frame 3 of '"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnel
