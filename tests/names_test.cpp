// Point names from the rest of an energy line, and the CSV field quoting.
#include <gtest/gtest.h>

#include <string>

#include "core/freeformat.h"
#include "core/point_name.h"
#include "report/csv_table.h"

namespace tarnel {
namespace {

// The name of the first point of a QM.txt holding `text`, read as the run
// reads it: the energy, then the rest of its line.
std::string name_of(const std::string& text, double* energy = nullptr) {
  TextFile qm("QM.txt", text);
  qm.begin();
  const double e = qm.next_real("the reference energy");
  const std::string name = point_name(qm.rest_of_line(), 3);
  qm.end();
  if (energy) *energy = e;
  return name;
}

TEST(PointName, IsTheTrimmedTextAfterTheEnergy) {
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"-19.12088 1-0.9\n-20.4 1-0.95\n", "1-0.9"},
      {"-1.5   BzBz_S-3.2   \t\r\n", "BzBz_S-3.2"},
      {"  -2.0d0\t001ASN-026VAL-1\n", "001ASN-026VAL-1"},
      {"-2.0 benzene dimer, stacked  \n", "benzene dimer, stacked"},
      {"-2.0, after a comma\n", "after a comma"},
      {"-2.0 'quoted name' \n", "quoted name"},
      {"-2.0 \"it\"\"s\"\n", "it\"s"},
      {"-2.0 'open quote\n", "'open quote"},
      {"-2.0\n", "point 3"},
      {"-2.0   \t \r\n", "point 3"},
      {"-2.0 ''\n", "point 3"},
      {"-2.0", "point 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.line), c.name) << c.line;
  }
}

TEST(PointName, LeavesTheEnergyAndTheNextLineAlone) {
  TextFile qm("QM.txt", "-19.12088 1-0.9\n-20.41792\n");
  qm.begin();
  EXPECT_EQ(qm.next_real("e"), -19.12088);
  EXPECT_EQ(qm.rest_of_line(), " 1-0.9");
  qm.end();
  qm.begin();
  EXPECT_EQ(qm.next_real("e"), -20.41792);
  EXPECT_EQ(qm.rest_of_line(), "");
  qm.end();
  EXPECT_EQ(qm.line(), 3);
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(csv_field("1-0.9"), "1-0.9");
  EXPECT_EQ(csv_field("a b"), "a b");
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csv_field(""), "");
}

}  // namespace
}  // namespace tarnel
