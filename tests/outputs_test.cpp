// One attempt per output file: a failure while a file is built is reported
// and recorded, and the files after it are still written.
#include "driver/outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AttemptOutput, AllocationFailureIsTheAllocationStopAndOthersAreTried) {
  const fs::path dir = fs::temp_directory_path() /
                       ("outputs_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  std::string message;
  attempt_output((dir / "a.json").string(),
                 []() -> std::string { throw std::bad_alloc(); }, {}, status,
                 message);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(message, "Allocation would exceed memory limit");
  EXPECT_FALSE(fs::exists(dir / "a.json"));
  attempt_output((dir / "b.txt").string(), [] { return std::string("b\n"); },
                 {}, status, message);
  EXPECT_EQ(read(dir / "b.txt"), "b\n");
  // The first failure stays the one recorded.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(message, "Allocation would exceed memory limit");
  // Exactly the one file: no temporary left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
  fs::remove_all(dir);
}

TEST(AttemptOutput, AFailedWriteKeepsAnEarlierStatus) {
  int status = 3;
  std::string message;
  attempt_output(
      "/nonexistent-dir/x.json", [] { return std::string("x"); }, {}, status,
      message);
  EXPECT_EQ(status, 3);
  EXPECT_NE(message.find("cannot write '/nonexistent-dir/x.json'"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnel
