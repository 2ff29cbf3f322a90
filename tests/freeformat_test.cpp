// The free-format reader and the log-line writer. Expected fields come from
// the layout rules and were checked against a list-directed Fortran write.
#include "core/freeformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"

namespace tarnel {
namespace {

// One value and the exact field it must give; the blanks on both sides count in the comparison.
struct RealCase {
  double value;
  const char* field;  // the 25 characters
};

// Seventeen significant digits in a field of 25. Zero and magnitudes from 0.1 up to, but not
// including, 1e17 are written plainly, with five blanks where the exponent would stand; the other
// finite values take a three-digit exponent. The rows either side of 0.1 and 1e17 pin both
// switches.
TEST(FormatReal, FieldsOfTwentyFiveCharacters) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {1.0, "  1.0000000000000000     "},
      {-2.5, " -2.5000000000000000     "},
      {0.1, " 0.10000000000000001     "},
      {0.0, "  0.0000000000000000     "},
      {-0.0, " -0.0000000000000000     "},
      {12.5, "  12.500000000000000     "},
      {1e-3, "  1.0000000000000000E-003"},
      {-1.5e20, " -1.5000000000000000E+020"},
      {0.09999999999999999, "  9.9999999999999992E-002"},
      {2.0 / 3.0, " 0.66666666666666663     "},
      {99999999999999984.0, "  99999999999999984.     "},
      {1e17, "  1.0000000000000000E+017"},
      {1e-300, "  1.0000000000000000E-300"},
      // Exactly halfway at the 17th digit: to the even one.
      {1234567890123456.25, "  1234567890123456.2     "},
      {1234567890123456.75, "  1234567890123456.8     "},
      {std::numeric_limits<double>::denorm_min(), "  4.9406564584124654E-324"},
      {inf, "                 Infinity"},
      {-inf, "                -Infinity"},
      {std::nan(""), "                      NaN"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(format_real(c.value), c.field) << "value " << c.value;
  }
}

TEST(LogLine, BlanksBetweenEntriesButNotBetweenTexts) {
  // One blank, the 38-character text, a separating blank, 5 in 11 columns.
  const std::string echo =
      LogLine().text("the initial number of data points is: ").integer(5).str();
  EXPECT_EQ(echo, " the initial number of data points is:            5");
  EXPECT_EQ(echo.size(), 51u);
  EXPECT_EQ(
      LogLine().text("ab").text("cd").integer(1).real(2.5).text("x").str(),
      " abcd           1   2.5000000000000000      x");
  // The smallest int is written as a difference because 2147483648 does not fit an int literal.
  // Its eleven characters fill the integer field exactly, so only the line's opening blank
  // precedes them.
  EXPECT_EQ(LogLine().integer(-2147483647 - 1).str(), " -2147483648");
}

// The whole text must be a number: d and e both mark an exponent, but an exponent without its
// letter, as in 1.5+3, is refused, and so are NaN and Inf.
TEST(ParseValues, RealForms) {
  const std::pair<const char*, double> good[] = {
      {"1", 1.0},      {"-2.5", -2.5},     {".5", 0.5},   {"5.", 5.0},
      {"1.5d3", 1500}, {"1.5D-3", 1.5e-3}, {"+2e2", 200}, {"3E+1", 30},
  };
  for (const auto& [text, want] : good) {
    double v = 0;
    EXPECT_TRUE(parse_real(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  for (const char* bad :
       {".", "1.5+3", "NaN", "1q0", "1e", "abc", "1.2.3", "e5", "Inf", "1;"}) {
    double v = 0;
    EXPECT_FALSE(parse_real(bad, &v)) << bad;
  }
}

// An integer one past the largest int is refused, not wrapped. A logical is decided by its first
// letter, in either case, after an optional period, so Tx is true while a lone period fails.
TEST(ParseValues, IntegersAndLogicals) {
  int i = 0;
  EXPECT_TRUE(parse_int("-42", &i));
  EXPECT_EQ(i, -42);
  for (const char* bad : {"5.0", "1e3", "x", "", "+", "2147483648"}) {
    EXPECT_FALSE(parse_int(bad, &i)) << bad;
  }
  const std::pair<const char*, bool> logicals[] = {
      {"T", true},  {"t", true},  {".TRUE.", true},   {"true", true},
      {"Tx", true}, {"F", false}, {".false.", false}, {"f", false}};
  for (const auto& [text, want] : logicals) {
    // Starting from the opposite value exposes a parser that reports success without storing a
    // result.
    bool v = !want;
    EXPECT_TRUE(parse_logical(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  bool b = false;
  for (const char* bad : {"1", "0", ".", "yes"}) {
    EXPECT_FALSE(parse_logical(bad, &b)) << bad;
  }
}

TEST(TextFile, ReadsAcrossLinesAndDropsTheRest) {
  TextFile in("f",
              "label\n"
              "  7 trailing words\n"
              "\n"
              "   \n"
              "1.5,\t2.5\r\n"
              "3\n"
              "4 5 6\n"
              "C,H\n"
              "'it''s a\n"
              "name' rest\n"
              "dimers/a.xyz\n"
              "last\n");
  in.skip("the label");
  in.begin();
  EXPECT_EQ(in.next_int("n"), 7);
  in.end();
  in.begin();  // blank lines are passed over
  EXPECT_EQ(in.next_real("x"), 1.5);
  EXPECT_EQ(in.next_real("y"), 2.5);
  EXPECT_EQ(in.next_real("z"), 3.0);  // too few on the line: goes on
  in.end();
  EXPECT_EQ(in.line(), 7);
  in.skip("4 5 6");  // a skip takes exactly one line
  in.begin();
  EXPECT_EQ(in.next_text("t", 6), "C     ");  // a comma ends the text
  in.end();
  in.begin();
  // The doubled quote becomes one and the line break inside the quotes adds nothing: "it's a" and
  // "name" join to ten characters, then two blanks pad to 12.
  EXPECT_EQ(in.next_text("q", 12), "it's aname  ");
  in.end();
  in.begin();
  // Unlike next_text, next_name takes no width and adds no padding; the slash stays part of the
  // name.
  EXPECT_EQ(in.next_name("file"), "dimers/a.xyz");
  in.end();
  in.begin();
  EXPECT_EQ(in.next_text("cut", 2), "la");
  in.end();
  EXPECT_THROW(in.skip("past the end"), Error);
}

TEST(TextFile, MalformedValuesNameFileLineAndItem) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad cases[] = {
      {"\n5.0\n", "f:2: expected an integer for the count, found '5.0'"},
      {"", "f:1: end of file while reading the count"},
      {"\n\n", "f:3: end of file while reading the count"},
      {"'open\n", "f:1: closing quote never comes for the count"},
      {",5\n", "f:1: expected a value for the count, found ','"},
  };
  for (const Bad& c : cases) {
    TextFile in("f", c.text);
    try {
      in.begin();
      in.next_int("the count");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      // Making a std::string compares the characters; two plain char pointers would be compared as
      // addresses.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  TextFile logical("g", "1\n");
  logical.begin();
  EXPECT_THROW(logical.next_logical("the flag"), Error);
}

}  // namespace
}  // namespace tarnel
