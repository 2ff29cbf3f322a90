// Point names from the rest of an energy line, and the CSV field quoting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/freeformat.h"
#include "core/name_list.h"
#include "core/point_name.h"
#include "report/csv_table.h"
#include "test_state.h"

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

TEST(NameList, GivesBackEachNameWhateverTheRoomAndTheOtherNames) {
  const std::vector<std::string> names = {
      "point 1", "", "a", std::string(300, 'x'), "a, \"b\"", "point 1"};
  for (const std::size_t room : {0, 4, 1000}) {
    SCOPED_TRACE(room);
    NameList list;
    list.reserve(room, room);
    for (std::size_t i = 0; i < names.size(); ++i) {
      list.push_back(names[i]);
      // Growing keeps the names before.
      for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(list[j], names[j]);
    }
    EXPECT_EQ(list.size(), names.size());
    EXPECT_EQ(static_cast<std::vector<std::string>>(list), names);
  }
  EXPECT_EQ(static_cast<std::vector<std::string>>(NameList{"b", "", "c"}),
            (std::vector<std::string>{"b", "", "c"}));
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(csv_field("1-0.9"), "1-0.9");
  EXPECT_EQ(csv_field("a b"), "a b");
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csv_field(""), "");
}

// Two points starting at line 5 of the data files: a quoted name, a missing
// one (the record holds fewer names than points) and a diverged model
// energy, written as printf writes it so that float() reads it back. The
// two are one curve of the same molecules, drawing apart.
TEST(CsvTable, RowsFollowTheHeader) {
  Record rec;
  rec.g = test_state(true, {{1.0, 3.0, 12.0}}, 0, 2);
  rec.g.ninitial = 5;
  rec.e_read = {-1.5, 0.1};
  rec.g.eq(1) = 0.25;
  rec.g.e(1) = -1.75;  // -1.5 - 0.25
  rec.g.e(2) = 0.1;
  rec.g.w(2) = 0.5;
  rec.model = {-2.0, INFINITY};
  rec.point_names = {"a, \"b\""};
  rec.signatures = {7, 7};
  rec.separations = {3.5, 4.25};
  EXPECT_EQ(csv_table(rec),
            "data_point,line,name,reference_energy,coulomb_energy,"
            "reference_minus_coulomb,model_energy,residual,weight,curve,"
            "separation\r\n"
            "1,5,\"a, \"\"b\"\"\",-1.5,0.25,-1.75,-2,-0.25,1,1,3.5\r\n"
            "2,6,point 2,0.10000000000000001,0,0.10000000000000001,inf,inf,"
            "0.5,1,4.25\r\n");
}

}  // namespace
}  // namespace tarnel
