// The extended XYZ comment line as ASE writes it, the frame reader's
// faults, and the name patterns of type maps and charge tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/name_table.h"
#include "geometry/extxyz.h"

namespace tarnel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Both forms of split_comment are held to the same table: the one that returns its pairs and the
// one that fills a caller's vector. A key without '=' reads as "T", and quotes, brackets and
// braces go while the blanks between the words inside them stay.
TEST(ExtxyzComment, SplitsKeysAsAseWritesThem) {
  const struct {
    const char* line;
    Pairs pairs;
  } cases[] = {
      {"a=1 b=x", {{"a", "1"}, {"b", "x"}}},
      {R"(pbc="F F F"  name="a \"b\" \\c")",
       {{"pbc", "F F F"}, {"name", R"(a "b" \c)"}}},
      {"flag e = -2.5\tLattice=[1 0 0]", {{"flag", "T"}, {"e", "-2.5"},
                                          {"Lattice", "1 0 0"}}},
      {"s={ 1 2 }", {{"s", "1 2"}}},
      {"   ", {}},
  };
  // Into pairs left from a longer line, as a reader reuses them.
  const Pairs left = {{"x", "a value longer than a short string"},
                      {"y", "2"}, {"z", "3"}, {"w", "4"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(split_comment(c.line, &error), c.pairs) << c.line;
    EXPECT_EQ(error, "") << c.line;
    // Four old pairs are more than any case yields, so an overload that only overwrote from the
    // front would leave some behind; the blank line has to drop all four.
    Pairs reused = left;
    split_comment(c.line, &error, reused);
    EXPECT_EQ(reused, c.pairs) << c.line;
  }
  // An open quote, an empty key, an open brace, and an empty key after a good pair.
  for (const char* bad : {"a=\"open", "=1", "s={1 2", "a=1 =2"}) {
    std::string error;
    split_comment(bad, &error);
    EXPECT_NE(error, "") << bad;
    Pairs reused = left;
    // Emptied first, or the message of the call above would satisfy the next check even if this
    // call reported nothing.
    error.clear();
    split_comment(bad, &error, reused);
    EXPECT_NE(error, "") << bad;
    // A fault leaves no partial result: in "a=1 =2" the pair read before the fault goes too, along
    // with the old ones.
    EXPECT_EQ(reused, Pairs{}) << bad;
  }
}

TEST(ExtxyzComment, WrittenValuesReadBack) {
  for (const std::string v : {"plain", "two words", "", "q\"uote", "back\\"}) {
    std::string error;
    const Pairs read = split_comment("k=" + comment_value(v), &error);
    // The count matters as much as the value: "two words" written without quotes would split into
    // k=two and a flag, two pairs. The empty text must still give one pair.
    ASSERT_EQ(read.size(), 1u) << v;
    EXPECT_EQ(read[0].second, v);
  }
}

// The message of the first fault in `text`, "" when it reads whole.
std::string fault(const std::string& text) {
  TextFile file("s.xyz", text);
  ExtxyzFrame frame;
  try {
    // The loop needs no body: a false return is the clean end of the file, and k supplies the
    // frame number that the messages quote.
    for (int k = 1; read_extxyz_frame(file, k, frame); ++k) {
    }
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ExtxyzFrame, FaultsNameFileLineAndFrame) {
  const std::string good = "2\nProperties=species:S:1:pos:R:3 e=1\n"
                           "H 0 0 0\nH 0 0 1\n";
  const struct {
    std::string text, message;
  } cases[] = {
      {good + good + "\n\n", ""},
      {good + "x\n", "s.xyz:5: frame 2: expected an atom count (a "
                     "non-negative integer), found 'x'"},
      {good + "\n" + good, "s.xyz:5: frame 2: a blank line where an atom "
                           "count was expected"},
      {good + "2\n", "s.xyz:6: frame 2: end of file where the comment line "
                     "was expected"},
      {"3\ne=1\nH 0 0 0\n", "s.xyz:4: frame 1: end of file where atom 2 of "
                            "3 was expected"},
      {"1\nProperties=species:S:1:pos:R:2\nH 0 0\n",
       "s.xyz:2: frame 1: expected Properties with species:S:1 and pos:R:3, "
       "found 'species:S:1:pos:R:2'"},
      {"1\nProperties=species:S:1:pos:R\nH 0 0 0\n",
       "s.xyz:2: frame 1: expected Properties as name:type:count triples, "
       "found 'species:S:1:pos:R'"},
      {"1\nProperties=species:S:1:pos:R:3:m:I:1\nH 0 0 0 1.5\n",
       "s.xyz:3: frame 1: expected an integer in column 'm' of atom 1, found "
       "'1.5'"},
      {"1\n\nH 0 0 0 0\n", "s.xyz:3: frame 1: expected 4 values on the line "
                           "of atom 1 of 1 (as Properties says), found 5"},
  };
  // Messages are compared whole, so any change of wording must be made in the table as well. Blank
  // lines pass at the end of the file but not before another frame.
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

TEST(ExtxyzFrame, ColumnsInAnyOrder) {
  // The row has 1 + 3 + 1 = 5 values, and pos takes the second to fourth.
  TextFile file("s.xyz",
                "1\nProperties=m:I:1:pos:R:3:species:S:1 pbc=\"T F F\"\n"
                "7 1.5 -2 3e-1 Cl\n");
  ExtxyzFrame f;
  ASSERT_TRUE(read_extxyz_frame(file, 1, f));
  EXPECT_EQ(f.value(0, *f.column("species")), "Cl");
  EXPECT_EQ(f.value(0, *f.column("m")), "7");
  EXPECT_EQ(f.x[0], 1.5);
  EXPECT_EQ(f.y[0], -2.0);
  EXPECT_EQ(f.z[0], 0.3);
  // One T among the three pbc flags is enough.
  EXPECT_TRUE(f.periodic);
  EXPECT_FALSE(read_extxyz_frame(file, 2, f));
}

TEST(ExtxyzFrame, OneFrameObjectReadsEachFrameOnItsOwn) {
  // A reader parses every frame into the same object: nothing of a frame
  // before (keys, columns, Properties) may stay.
  TextFile file("s.xyz",
                "2\nProperties=species:S:1:pos:R:3:m:I:1 a=1 b=2 "
                "name=\"a name longer than a short string\"\n"
                "H 0 0 0 5\nH 0 0 1 6\n"
                "1\ne=2\nO 1 2 3\n"
                "1\nProperties=pos:R:3:species:S:1\n4 5 6 C\n"
                "1\nProperties=pos:R:3:species:S:1\n7 8 9\n");
  ExtxyzFrame f;
  ASSERT_TRUE(read_extxyz_frame(file, 1, f));
  EXPECT_EQ(f.value(1, *f.column("m")), "6");
  // This frame has no Properties, so its columns fall back to species and then pos; m from frame 1
  // has to be gone, which column() shows by returning null.
  ASSERT_TRUE(read_extxyz_frame(file, 2, f));
  EXPECT_EQ(f.info, (Pairs{{"e", "2"}}));
  EXPECT_EQ(f.column("m"), nullptr);
  EXPECT_EQ(f.value(0, *f.column("species")), "O");
  EXPECT_EQ(f.x[0], 1.0);
  // With the default columns of frame 2 still in force, the species here would read "4" and x 5.
  ASSERT_TRUE(read_extxyz_frame(file, 3, f));
  EXPECT_EQ(f.value(0, *f.column("species")), "C");
  EXPECT_EQ(f.x[0], 4.0);
  EXPECT_EQ(f.z[0], 6.0);
  try {
    // The three frames before take 4 + 3 + 3 = 10 lines, which puts this atom line at 13.
    read_extxyz_frame(file, 4, f);
    ADD_FAILURE() << "a short atom line was read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "s.xyz:13: frame 4: expected 4 values on the line of atom 1 "
              "of 1 (as Properties says), found 3");
  }
}

// The pattern must cover the whole name, with case counting. A star may stand for nothing, as in
// C* against C, while a question mark takes exactly one character. For *1 against C11 the star has
// to take "C1": stopping at the first 1 would leave a character over and miss the match.
TEST(NamePattern, StarsAndMarks) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"C*", "C", true},   {"C*", "CA1", true}, {"C*", "HC", false},
      {"?W", "HW", true},  {"?W", "HWX", false}, {"*1", "C11", true},
      {"C*1", "C1", true}, {"C*1*", "CA2", false}, {"HW", "HW", true},
      {"HW", "hw", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches(c.pattern, c.name), c.match)
        << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace tarnel
