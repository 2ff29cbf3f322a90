// Command lines, good and bad.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

// Each case starts from a default Options and applies only the changes its words should make. The
// whole objects are then compared, so an option that also disturbs an unrelated field fails here
// too.
TEST(Options, GoodCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // A plain function pointer, so the lambdas in the table must stay without captures to convert
    // to it.
    void (*set)(Options&);  // what the command line changes
  };
  const Case cases[] = {
      {{}, [](Options&) {}},
      {{"-C", "run1", "-j", "4"},
       [](Options& o) {
         o.directory = "run1";
         o.threads = 4;
       }},
      {{"-Crun1", "-j4", "-q"},
       [](Options& o) {
         // A short option takes the rest of its own word as the value: -Crun1 gives "run1" and -j4
         // gives 4, the same as the two-word forms above.
         o.directory = "run1";
         o.threads = 4;
         o.quiet = true;
       }},
      {{"--directory=a b", "--threads=2"},
       [](Options& o) {
         o.directory = "a b";
         o.threads = 2;
       }},
      {{"--json", "r.json", "--save-parameters", "p.txt"},
       [](Options& o) {
         o.json = "r.json";
         o.save_parameters = "p.txt";
       }},
      {{"--plot=f.svg", "--export-lammps", "l.in", "--lammps-cutoff=10.5"},
       [](Options& o) {
         o.plot = "f.svg";
         o.lammps = "l.in";
         o.lammps_cutoff = 10.5;
       }},
      {{"--check-gradient", "--quiet"},
       [](Options& o) {
         o.check_gradient = true;
         o.quiet = true;
       }},
      // A value is the next word whatever it looks like; the last of
      // repeated options counts.
      {{"-C", "-q", "--json", "a.json", "--json=b.json"},
       [](Options& o) {
         // Since -C consumes -q as its value, quiet has to stay at its default here.
         o.directory = "-q";
         o.json = "b.json";
       }},
      {{"-j", "4096", "--lammps-cutoff", "1e6"},
       [](Options& o) {
         // Both values are accepted upper ends: 4096 threads pass while 4097 is refused in
         // BadCommandLines, and a cutoff of 1e6 passes while 2e6 is refused.
         o.threads = 4096;
         o.lammps_cutoff = 1e6;
       }},
      {{"-h", "--version"},
       [](Options& o) {
         // -h does not end parsing, so the word after it still takes effect.
         o.help = true;
         o.version = true;
       }},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = parse_options(c.args, &error);
    // ASSERT rather than EXPECT, because the result is dereferenced below and must hold a value.
    ASSERT_TRUE(o) << error;
    Options want;
    c.set(want);
    EXPECT_TRUE(*o == want) << c.args.size() << " words, first "
                            << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(Options, BadCommandLines) {
  // Each message quotes the option as it was typed, short or long, and a bad value unchanged,
  // blanks included. Parsing reports the first bad word: with -q input --bogus it is input, not
  // --bogus. In -qC the letters are read in turn, so q is taken as a flag and the complaint names
  // -C.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--"}, "unknown option '--'"},
      {{"input"}, "unexpected argument 'input'"},
      {{"-q", "input", "--bogus"}, "unexpected argument 'input'"},
      {{"-C"}, "option '-C' needs a value"},
      {{"-qC"}, "option '-C' needs a value"},
      {{"--json"}, "option '--json' needs a value"},
      {{"--json="}, "option '--json' needs a non-empty value"},
      {{"--plot", ""}, "option '--plot' needs a non-empty value"},
      {{"-j", "0"}, "option '-j' needs a thread count from 1 to 4096, not '0'"},
      {{"-j4097"},
       "option '-j' needs a thread count from 1 to 4096, not '4097'"},
      {{"--threads=many"},
       "option '--threads' needs a thread count from 1 to 4096, not 'many'"},
      {{"--lammps-cutoff=0"},
       "option '--lammps-cutoff' needs a positive distance, not '0'"},
      {{"--lammps-cutoff", "2e6"},
       "option '--lammps-cutoff' needs a positive distance, not '2e6'"},
      {{"--lammps-cutoff", "12A"},
       "option '--lammps-cutoff' needs a positive distance, not '12A'"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
      {{"--check-gradient=1"}, "option '--check-gradient' takes no value"},
      {{"--optimizer", "newton"},
       "option '--optimizer' needs descent or least-squares, not 'newton'"},
      {{"--loss=l2"},
       "option '--loss' needs linear, huber, soft_l1 or cauchy, not 'l2'"},
      {{"--loss-scale", "-1"},
       "option '--loss-scale' needs a positive energy, not '-1'"},
      {{"--starts", "0"},
       "option '--starts' needs a number of starts from 1 to 100000, not '0'"},
      {{"--seed", "-3"},
       "option '--seed' needs a non-negative integer, not '-3'"},
      {{"--seed", " -1"},
       "option '--seed' needs a non-negative integer, not ' -1'"},
      {{"--seed", "\t-1"},
       "option '--seed' needs a non-negative integer, not '\t-1'"},
  };
  for (const auto& [args, message] : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(args, &error)) << message;
    EXPECT_EQ(error, message);
  }
}

// Driven by the table, so that a new option is covered as soon as it is
// added: every name is in the help, is accepted in each of its forms and
// changes what the parser returns.
// A value that option `name` accepts and that differs from its default.
std::string valid_value(const std::string& name) {
  if (name == "--optimizer") return "least-squares";
  if (name == "--loss") return "huber";
  // A plain "1" would be accepted for --starts, whose range begins at 1, but the value returned
  // must also differ from the default.
  if (name == "--starts" || name == "--loss-scale") return "2";
  // Two is the smallest fold count that --cross-validate accepts; "1" is refused, as
  // TrainAndValidateSets checks.
  if (name == "--cross-validate" || name == "--bootstrap") return "2";
  if (name == "--energy-unit") return "kcal/mol";
  // Serves as a number, a file name or a directory alike. A new option that refuses "1" or has it
  // as its default needs its own branch above, or the table test fails.
  return "1";
}

TEST(Options, EveryOptionOfTheTableWorksAndIsInTheHelp) {
  const std::string help = usage_text();
  for (const OptionRow& row : option_table()) {
    // The help text of a row must appear in the usage text unbroken; wrapping it over two lines
    // there would fail this search.
    EXPECT_NE(help.find(std::string(row.help)), std::string::npos) << row.help;
    for (std::string_view view : row.names) {
      const std::string name(view);
      EXPECT_NE(help.find(name), std::string::npos) << name;
      std::vector<std::vector<std::string>> forms;
      // An empty value marks a flag, which has a single form: the bare name.
      if (row.value.empty()) {
        forms = {{name}};
      } else {
        const std::string value = valid_value(name);
        forms = {{name, value}};
        // The joined form depends on the dashes: --json becomes --json=1, while -j becomes -j1
        // with no equals sign.
        forms.push_back(name.starts_with("--")
                            ? std::vector<std::string>{name + "=" + value}
                            : std::vector<std::string>{name + value});
        std::string error;
        // The bare name as the last word has nothing to take as its value, so it must be refused.
        EXPECT_FALSE(parse_options({name}, &error));
        EXPECT_EQ(error, "option '" + name + "' needs a value");
      }
      for (const auto& args : forms) {
        std::string error;
        const auto o = parse_options(args, &error);
        ASSERT_TRUE(o) << args[0] << ": " << error;
        // Catches an option that is parsed without error but never stored. It works only because
        // valid_value avoids defaults.
        EXPECT_FALSE(*o == Options{}) << args[0] << " stores nothing";
      }
    }
  }
}

// --train DIR[:WEIGHT]: the weight after the last colon, positive; the
// directories in the order given, --validate apart.
TEST(Options, TrainAndValidateSets) {
  // Shared by every call in this test, so the exact comparisons below also require that a failed
  // parse replaces the earlier message instead of adding to it.
  std::string error;
  const auto o = parse_options(
      {"--train", "a", "--validate", "v", "--train=b:0.25", "--train", "c:d:3"},
      &error);
  ASSERT_TRUE(o) << error;
  // Only the last colon separates the weight: "c:d:3" gives directory "c:d" and weight 3.
  EXPECT_EQ(o->train, (std::vector<std::string>{"a", "b", "c:d"}));
  // Runs parallel to train, one weight per directory; "a" names none and gets 1.0.
  EXPECT_EQ(o->train_weight, (std::vector<double>{1.0, 0.25, 3.0}));
  EXPECT_EQ(o->validate, std::vector<std::string>{"v"});
  // A colon always announces a weight, so "a:" is refused rather than read as a directory without
  // one. NaN needs its own case because it compares false with everything, and a test for weight
  // <= 0 would let it through. With ":2" the weight is good but the directory is empty, which has
  // a separate message.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--train", "a:0"},
       "option '--train' needs DIR or DIR:WEIGHT with a positive weight, not "
       "'a:0'"},
      {{"--train", "a:-1"},
       "option '--train' needs DIR or DIR:WEIGHT with a positive weight, not "
       "'a:-1'"},
      {{"--train", "a:heavy"},
       "option '--train' needs DIR or DIR:WEIGHT with a positive weight, not "
       "'a:heavy'"},
      {{"--train", "a:"},
       "option '--train' needs DIR or DIR:WEIGHT with a positive weight, not "
       "'a:'"},
      {{"--train", "a:nan"},
       "option '--train' needs DIR or DIR:WEIGHT with a positive weight, not "
       "'a:nan'"},
      {{"--train", ":2"}, "option '--train' needs a directory, not ':2'"},
      {{"--cross-validate", "1"},
       "option '--cross-validate' needs a number of folds from 2 to 100000, "
       "not '1'"},
      {{"--cross-validate", "x"},
       "option '--cross-validate' needs a number of folds from 2 to 100000, "
       "not 'x'"},
  };
  for (const auto& c : refused) {
    // Printing args[1] relies on every case here having an option and a separate value.
    EXPECT_FALSE(parse_options(c.args, &error)) << c.args[1];
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tarnel
