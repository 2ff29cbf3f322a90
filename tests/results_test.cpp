// The results file: valid UTF-8 from the input files passes through,
// invalid bytes are replaced visibly, and non-finite numbers are null.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "report/curve_errors.h"
#include "report/engine_exports.h"
#include "report/parameter_file.h"
#include "report/results_file.h"
#include "test_state.h"

namespace tarnel {
namespace {

Record pair_mode_record(const std::string& label) {
  Record rec;
  rec.g = test_state(false, {{0.5, 3.0, NAN}});
  rec.labels.atompair = Array2<std::string>(1, 1);
  rec.labels.atompair(1, 1) = label;
  rec.d0 = rec.g.d;
  rec.r0 = rec.g.r;
  rec.a0 = rec.g.a;
  rec.parameters_read = true;
  return rec;
}

// A curve is named by what its points' names share, never by half a
// number or half a word.
TEST(CurveNames, TheCommonPrefixCutAtASeparator) {
  const struct {
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {{"1-0.9", "1-0.95", "1-1.0"}, "1"},
      {{"12-0.9", "12-0.95"}, "12"},
      {{"BzBz_S-3.4", "BzBz_S-3.6"}, "BzBz_S"},
      {{"BzNe-3.0", "BzNe, \"axial\"-3.2"}, "BzNe"},
      {{"NeNe-2.8", "point 47"}, ""},
      {{"water dimer 3.0", "water dimer 3.5"}, "water dimer"},
      {{"Ar2", "Ar3"}, ""},
      {{"same", "same"}, "same"},
      {{"O\xc3\xa9-1", "O\xc3\xa9-2"}, "O\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common_name(c.names), c.want) << c.names.front();
  }
}

TEST(ResultsFile, Utf8PassesThroughAndInvalidBytesAreReplaced) {
  // "é" is C3 A9; a label cut to 12 bytes may end inside such a pair.
  const nlohmann::json ok =
      nlohmann::json::parse(results_json(pair_mode_record("O\xc3\xa9"), 0, ""));
  EXPECT_EQ(ok["parameters"][0]["label"], "O\xc3\xa9");
  const nlohmann::json cut =
      nlohmann::json::parse(results_json(pair_mode_record("O\xc3"), 0, ""));
  EXPECT_EQ(cut["parameters"][0]["label"], "O\xef\xbf\xbd");  // U+FFFD
}

TEST(ResultsFile, NonFiniteNumbersAreNullWithANote) {
  const nlohmann::json j =
      nlohmann::json::parse(results_json(pair_mode_record("CH"), 1, "bad"));
  EXPECT_EQ(j["error"], "bad");
  EXPECT_EQ(j["parameters"][0]["after"]["d"], 0.5);
  EXPECT_TRUE(j["parameters"][0]["after"]["a"].is_null());
  const auto& notes = j["notes"];
  EXPECT_NE(notes.back().get<std::string>().find("written as null"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnel
