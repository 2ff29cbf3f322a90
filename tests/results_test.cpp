// The results file: valid UTF-8 from the input files passes through,
// invalid bytes are replaced visibly, and non-finite numbers are null.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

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
