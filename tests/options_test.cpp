// Command lines, good and bad.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

TEST(Options, GoodCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string directory, json, saved;
    int threads;
    bool check, quiet;
  };
  const Case cases[] = {
      {{}, "", "", "", 0, false, false},
      {{"-C", "run1", "-j", "4"}, "run1", "", "", 4, false, false},
      {{"-Crun1", "-j4", "-q"}, "run1", "", "", 4, false, true},
      {{"--directory=a b", "--threads=2"}, "a b", "", "", 2, false, false},
      {{"--json", "r.json", "--save-parameters", "p.txt"},
       "",
       "r.json",
       "p.txt",
       0,
       false,
       false},
      {{"--check-gradient", "--quiet"}, "", "", "", 0, true, true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = parse_options(c.args, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->directory, c.directory);
    EXPECT_EQ(o->json, c.json);
    EXPECT_EQ(o->save_parameters, c.saved);
    EXPECT_EQ(o->threads, c.threads);
    EXPECT_EQ(o->check_gradient, c.check);
    EXPECT_EQ(o->quiet, c.quiet);
  }
}

TEST(Options, BadCommandLines) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"input"}, "unexpected argument 'input'"},
      {{"-C"}, "option '-C' needs a value"},
      {{"--json"}, "option '--json' needs a value"},
      {{"--json="}, "option '--json' needs a non-empty value"},
      {{"-j", "0"}, "option '-j' needs a thread count from 1 to 4096, not '0'"},
      {{"--threads=many"},
       "option '--threads' needs a thread count from 1 to 4096, not 'many'"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
  };
  for (const auto& [args, message] : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(args, &error)) << message;
    EXPECT_EQ(error, message);
  }
}

TEST(Options, HelpNamesEveryOption) {
  const std::string help = usage_text();
  for (const char* option :
       {"--directory", "--threads", "--json", "--save-parameters",
        "--check-gradient", "--quiet", "--version", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace tarnel
