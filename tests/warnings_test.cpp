// The warning sink: repeats given once, a flood cut to its first hundred
// lines and a count, every warning kept for the results file.
#include "core/warnings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarnel {
namespace {

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Warnings, RepeatsOnceAndAFloodIsCounted) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  clear_warnings();
  set_warning_stream(f);
  warn("a.xyz:3", "twice");
  warn("a.xyz:3", "twice");
  for (int i = 0; i < 149; ++i) warn("", "number " + std::to_string(i));
  finish_warnings();
  set_warning_stream(stderr);
  const std::string shown = read_all(f);
  std::fclose(f);
  EXPECT_EQ(warnings_given().size(), 150u);
  EXPECT_EQ(warnings_given().front(), "a.xyz:3: twice");
  std::size_t lines = 0;
  for (char c : shown) lines += c == '\n';
  EXPECT_EQ(lines, 101u);  // the first hundred, then the count
  EXPECT_EQ(shown.rfind("tarnel: warning: a.xyz:3: twice\n", 0), 0u);
  EXPECT_NE(shown.find("tarnel: warning: number 98\n"), std::string::npos);
  EXPECT_EQ(shown.find("number 99\n"), std::string::npos);
  EXPECT_NE(shown.find("tarnel: warning: 50 more warnings not shown"),
            std::string::npos);
  clear_warnings();
}

// Notes apart from warnings only in a run judged in full; strict mode
// stops at a warning, not at a note.
TEST(Warnings, NotesAndStrictMode) {
  for (bool full : {false, true}) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    clear_warnings();
    set_warning_stream(f);
    set_full_judgement(full);
    set_strict_warnings(true);
    bool stopped = false;
    try {
      note("", "unused entry");
    } catch (const std::exception&) {
      stopped = true;
    }
    EXPECT_EQ(stopped, !full);
    EXPECT_THROW(warn("", "no wall"), std::exception);
    set_strict_warnings(false);
    set_full_judgement(false);
    set_warning_stream(stderr);
    const std::string shown = read_all(f);
    std::fclose(f);
    EXPECT_EQ(shown, full ? "tarnel: note: unused entry\n" : "");
    if (full) {
      EXPECT_EQ(severities_given().front(), Severity::note);
    }
  }
  clear_warnings();
}

}  // namespace
}  // namespace tarnel
