/*
 * Turns the command line into an Options value and builds the usage text, both from one table,
 * kTable. parse_options registers the names of each row with a CLI11 parser, splits attached
 * values into separate words and lets the parser call the row's store function as each option is
 * met. A store function writes its field or returns the reason for a refusal, which leaves the
 * parser as a thrown Refusal. set_option reaches the same store functions without the parser. A
 * second table, kFitOptions, tells which options of the fit differ from their defaults.
 */
#include "driver/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fitting/losses.h"
#include "fitting/optimizers.h"

namespace tarnel {

namespace {

using Stored = std::optional<std::string>;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// One instantiation per field gives a plain function that fits OptionRow::store. Whatever text
// comes in is stored, with no check that a file exists, and a repeated option replaces the earlier
// value.
template <std::string Options::*field>
Stored text(Options& o, std::string_view, const std::string& value) {
  o.*field = value;
  return std::nullopt;
}

// Ignores the value, for which add passes an empty string. It can only switch a field on, so
// repeating a flag changes nothing.
template <bool Options::*field>
Stored flag(Options& o, std::string_view, const std::string&) {
  o.*field = true;
  return std::nullopt;
}

// The whole text must be a number: strtol leaves end at the first character it cannot read, so
// "8x" stops at 'x' and is refused. Empty text leaves end at the terminator but yields 0, which
// the lower limit refuses. That limit also keeps 0 free to mean that no count was given.
Stored thread_count(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // An overflowing number comes back as LONG_MAX or LONG_MIN, both outside the limits, so errno
  // need not be read and the cast to int loses nothing.
  if (*end != '\0' || v < 1 || v > 4096) {
    return "option " + in_quotes(name) +
           " needs a thread count from 1 to 4096, not " + in_quotes(s);
  }
  o.threads = static_cast<int>(v);
  return std::nullopt;
}

Stored distance(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const double r = std::strtod(s.c_str(), &end);
  // Written as !(r > 0) so that NaN, which strtod reads from "nan", is refused too; the upper
  // limit refuses infinity. Zero stays reserved for the default cutoff.
  if (*end != '\0' || !(r > 0) || r > 1e6) {
    return "option " + in_quotes(name) + " needs a positive distance, not " +
           in_quotes(s);
  }
  o.lammps_cutoff = r;
  return std::nullopt;
}

Stored optimizer(Options& o, std::string_view name, const std::string& s) {
  // The lookup only checks the name; the text itself is stored. The refusal takes the valid names
  // from optimizer_names, so no second list is kept here.
  if (find_optimizer(s) == nullptr) {
    return "option " + in_quotes(name) + " needs " + optimizer_names() +
           ", not " + in_quotes(s);
  }
  o.optimizer = s;
  return std::nullopt;
}

Stored loss(Options& o, std::string_view name, const std::string& s) {
  if (find_loss(s) == nullptr) {
    return "option " + in_quotes(name) + " needs " + loss_names() + ", not " +
           in_quotes(s);
  }
  o.loss = s;
  return std::nullopt;
}

Stored loss_scale(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The negated comparison refuses NaN as in distance, and "1e13" fails the upper limit.
  if (*end != '\0' || !(v > 0) || v > 1e12) {
    return "option " + in_quotes(name) + " needs a positive energy, not " +
           in_quotes(s);
  }
  o.loss_scale = v;
  return std::nullopt;
}

Stored starts(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Typing 0 is refused although it is the field's default, where it stands for the fit's own
  // choice.
  if (*end != '\0' || v < 1 || v > 100000) {
    return "option " + in_quotes(name) +
           " needs a number of starts from 1 to 100000, not " + in_quotes(s);
  }
  o.starts = static_cast<int>(v);
  return std::nullopt;
}

Stored seed(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an older error would refuse a good
  // seed. The value alone cannot show an overflow, because the largest one is itself a valid seed.
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  // strtoull skips leading blanks and takes "-1" as 2^64 - 1: the sign is
  // checked after the blanks.
  const std::size_t first = s.find_first_not_of(" \t\n\v\f\r");
  // Empty or blank text has no first character and is refused before s[first] is read. For " -5",
  // first is 1, where the '-' is found.
  if (*end != '\0' || first == std::string::npos || s[first] == '-' ||
      errno != 0) {
    return "option " + in_quotes(name) + " needs a non-negative integer, not " +
           in_quotes(s);
  }
  o.seed = v;
  return std::nullopt;
}

Stored max_iterations(Options& o, std::string_view name,
                      const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 1 || v > 1000000000) {
    return "option " + in_quotes(name) +
           " needs a number of iterations from 1 to 1000000000, not " +
           in_quotes(s);
  }
  o.max_iterations = static_cast<int>(v);
  return std::nullopt;
}

// DIR or DIR:WEIGHT: the text after the last colon is the weight, a
// positive number.
Stored train(Options& o, std::string_view name, const std::string& s) {
  // A directory may contain colons if a weight follows: "a:b:2" gives "a:b" and 2, while "a:b"
  // alone is refused because "b" is not a number.
  const std::size_t colon = s.rfind(':');
  double weight = 1.0;
  std::string dir = s;
  if (colon != std::string::npos) {
    const std::string w = s.substr(colon + 1);
    char* end = nullptr;
    weight = std::strtod(w.c_str(), &end);
    if (w.empty() || *end != '\0' || !(weight > 0) || weight > 1e12) {
      return "option " + in_quotes(name) +
             " needs DIR or DIR:WEIGHT with a positive weight, not " +
             in_quotes(s);
    }
    dir = s.substr(0, colon);
  }
  // Reached with an empty name by ":2", whose weight is valid but which names no directory.
  if (dir.empty()) {
    return "option " + in_quotes(name) + " needs a directory, not " +
           in_quotes(s);
  }
  // Both lists grow together and only after every check has passed, so train_weight[i] stays the
  // weight of train[i].
  o.train.push_back(dir);
  o.train_weight.push_back(weight);
  return std::nullopt;
}

Stored validate(Options& o, std::string_view, const std::string& s) {
  // Repeats accumulate here, as in train and data, unlike the options that hold a single value.
  o.validate.push_back(s);
  return std::nullopt;
}

Stored data(Options& o, std::string_view, const std::string& s) {
  o.data.push_back(s);
  return std::nullopt;
}

Stored energy_unit(Options& o, std::string_view name, const std::string& s) {
  // The comparison is exact, so "ev" or "Hartree" is refused.
  if (s != "kJ/mol" && s != "kcal/mol" && s != "hartree" && s != "eV") {
    return "option " + in_quotes(name) +
           " needs kJ/mol, kcal/mol, hartree or eV, not " + in_quotes(s);
  }
  o.energy_unit = s;
  return std::nullopt;
}

Stored folds(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // With a single fold, holding it out would leave nothing to fit, hence the lower limit of 2.
  if (*end != '\0' || v < 2 || v > 100000) {
    return "option " + in_quotes(name) +
           " needs a number of folds from 2 to 100000, not " + in_quotes(s);
  }
  o.cross_validate = static_cast<int>(v);
  return std::nullopt;
}

Stored resamples(Options& o, std::string_view name, const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < 1 || v > 100000) {
    return "option " + in_quotes(name) +
           " needs a number of resamples from 1 to 100000, not " +
           in_quotes(s);
  }
  o.bootstrap = static_cast<int>(v);
  return std::nullopt;
}

// Must stay above kTable, whose --loss row keeps a string_view into this string: objects in one
// source file are initialized in the order of their definitions.
const std::string kLossHelp = "least-squares: " + loss_names(true);

// An empty value word makes a row a flag, which decides how add registers it and whether
// split_attached accepts an attached value. Names must be unique across rows, since CLI11 throws
// when one is registered twice and find returns the first match. A new option needs a field in
// Options and a row here; one that belongs to the fit needs a row in kFitOptions as well.
const OptionRow kTable[] = {
    {{"-C", "--directory"},
     "DIR",
     "run in DIR instead of the current directory",
     text<&Options::directory>},
    {{"--control"},
     "FILE",
     "read the control settings from FILE instead of input",
     text<&Options::control>},
    {{"-j", "--threads"},
     "N",
     "use N threads (default: TARNEL_THREADS, else all cores)",
     thread_count},
    {{"--json"},
     "FILE",
     "write the results as JSON to FILE",
     text<&Options::json>},
    {{"--csv"},
     "FILE",
     "write one row per data point as CSV to FILE",
     text<&Options::csv>},
    {{"--save-parameters"},
     "FILE",
     "write the final parameters in the layout of parameter.txt",
     text<&Options::save_parameters>},
    {{"--plot"},
     "FILE",
     "draw the fit as an SVG picture in FILE",
     text<&Options::plot>},
    {{"--report"},
     "FILE",
     "write the run as one self-contained HTML page in FILE",
     text<&Options::report>},
    {{"--plot-total"},
     "",
     "plot and report model plus Coulomb against the reference as read",
     flag<&Options::plot_total>},
    {{"--export-lammps"},
     "FILE",
     "write the final parameters as LAMMPS pair_style and pair_coeff lines",
     text<&Options::lammps>},
    {{"--lammps-cutoff"},
     "R",
     "cutoff of the exported pair_style, in angstrom (default: past the "
     "data's farthest pair)",
     distance},
    {{"--export-coulomb"},
     "",
     "add the Coulomb energy of the charges, without cutoff, to the exports",
     flag<&Options::export_coulomb>},
    {{"--export-openmm"},
     "FILE",
     "write the final model as a Python module that adds it to an OpenMM "
     "system",
     text<&Options::openmm>},
    {{"--check-gradient"},
     "",
     "compare analytic and numerical gradients instead of fitting",
     flag<&Options::check_gradient>},
    {{"-q", "--quiet"},
     "",
     "no progress display on standard error",
     flag<&Options::quiet>},
    {{"--strict"},
     "",
     "treat every warning as an error (exit status 1)",
     flag<&Options::strict>},
    {{"--optimizer"},
     "NAME",
     "how the parameters are fitted: one of the optimizers below",
     optimizer},
    {{"--bounds"},
     "FILE",
     "least-squares: parameter ranges, lines LABEL PARAM LOW HIGH or fixed",
     text<&Options::bounds>},
    {{"--loss"},
     "NAME",
     kLossHelp,
     loss},
    {{"--loss-scale"},
     "S",
     "least-squares: residual in kJ/mol where the loss turns (default 1)",
     loss_scale},
    {{"--starts"},
     "N",
     "least-squares: fit from N starts, the table's and N-1 perturbed ones",
     starts},
    {{"--seed"},
     "S",
     "least-squares: seed of the perturbed starts (default 0)",
     seed},
    {{"--prior"},
     "FILE",
     "least-squares: Gaussian priors, lines LABEL PARAM CENTRE WIDTH, or "
     "none (default: centred on the start)",
     text<&Options::prior>},
    {{"--max-iterations"},
     "N",
     "least-squares: most iterations of a start (default 500)",
     max_iterations},
    {{"--train"},
     "DIR[:W]",
     "fit the points of run directory DIR too, its term weighted W (default 1)",
     train},
    {{"--validate"},
     "DIR",
     "judge the final parameters on the points of run directory DIR",
     validate},
    {{"--cross-validate"},
     "K",
     "also fit K times, each time holding out a fold of whole curves",
     folds},
    {{"--bootstrap"},
     "N",
     "also fit N times on whole curves drawn with replacement (seeded by "
     "--seed): percentile intervals of the parameters",
     resamples},
    {{"--data"},
     "FILE",
     "read the data points from extended XYZ FILE (repeatable)",
     data},
    {{"--energy-key"},
     "KEY",
     "extended XYZ: the info key of the reference energy",
     text<&Options::energy_key>},
    {{"--energy-unit"},
     "UNIT",
     "extended XYZ: kJ/mol (default), kcal/mol, hartree or eV",
     energy_unit},
    {{"--fragment-key"},
     "KEY",
     "extended XYZ: the column or info key that splits the molecules",
     text<&Options::fragment_key>},
    {{"--type-key"},
     "KEY",
     "extended XYZ: the per-atom column of atom names, before --types",
     text<&Options::type_key>},
    {{"--charges"},
     "FILE",
     "extended XYZ: charges by atom name, lines NAME CHARGE",
     text<&Options::charges>},
    {{"--types"},
     "FILE",
     "atom names or element symbols to labels, lines NAME LABEL",
     text<&Options::types>},
    {{"--write-extxyz"},
     "FILE",
     "write the --data frames with model energies and residuals",
     text<&Options::write_extxyz>},
    {{"--version"}, "", "print the version and exit", flag<&Options::version>},
    {{"-h", "--help"}, "", "print this help and exit", flag<&Options::help>},
};

// Matches a short or long name exactly, without abbreviations. The pointer leads into the static
// table, so it stays valid while the program runs.
const OptionRow* find(std::string_view name) {
  for (const OptionRow& row : kTable) {
    if (std::ranges::find(row.names, name) != row.names.end()) return &row;
  }
  return nullptr;
}

// A reason to refuse the command line, thrown out of the parser.
struct Refusal {
  std::string reason;
};

// "--name=value" as two words, so that every option takes its value the
// same way; what no parser could tell apart afterwards is refused here.
std::vector<std::string> split_attached(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    // CLI11 reads a lone "--" as the end of the options, so it is stopped before the parser sees
    // it.
    if (arg == "--") throw Refusal{"unknown option '--'"};
    // Only the first '=' separates, so "--data=a=b.xyz" becomes "--data" and "a=b.xyz".
    const std::size_t eq = arg.find('=');
    const OptionRow* row = arg.starts_with("--") && eq != std::string::npos
                               ? find(std::string_view(arg).substr(0, eq))
                               : nullptr;
    // Words without '=', short options and unknown names pass unchanged; "--foo=1" then reaches
    // the parser whole and is reported there as unknown.
    if (row == nullptr) {
      words.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(0, eq);
    // Splitting "--quiet=x" would leave "x" behind as a stray argument, and the message would not
    // name the flag.
    if (row->value.empty()) {
      throw Refusal{"option " + in_quotes(name) + " takes no value"};
    }
    if (eq + 1 == arg.size()) {
      throw Refusal{"option " + in_quotes(name) + " needs a non-empty value"};
    }
    words.push_back(name);
    words.push_back(arg.substr(eq + 1));
  }
  return words;
}

// Each name is its own parser entry, so that a message names the option as
// it was typed; each stores as it is met, so that the first faulty value is
// the one reported and the last of repeated values counts.
void add(CLI::App& app, const OptionRow& row, std::string_view name,
         Options& o, std::vector<std::string>* given) {
  // Holds the row by reference and the name as a view, both into the static kTable; o and given
  // must outlive the parser that keeps this callback.
  auto store = [&row, name, &o, given](const std::string& value) {
    // Recorded before the value is checked, so after a failed parse the list can end with the
    // refused option.
    if (given) given->emplace_back(name);
    if (!row.value.empty() && value.empty()) {
      throw Refusal{"option " + in_quotes(name) + " needs a non-empty value"};
    }
    if (const Stored refused = row.store(o, name, value)) {
      throw Refusal{*refused};
    }
  };
  // Values are taken as plain strings, so the number checks and their messages stay with the store
  // functions.
  CLI::Option* entry =
      row.value.empty()
          ? app.add_flag_callback(std::string(name), [store] { store(""); })
          : app.add_option_function<std::string>(std::string(name), store);
  // Without this, CLI11 would run the callbacks after reading all words, in the order of
  // registration, and given would no longer follow the typed order.
  entry->trigger_on_parse();
}

}  // namespace

std::span<const OptionRow> option_table() { return kTable; }

std::optional<std::string> set_option(Options& options, std::string_view name,
                                      const std::string& value) {
  // Short and long names both work. A refusal leaves options unchanged, because the store
  // functions check before they write.
  const OptionRow* row = find(name);
  if (row == nullptr) return "unknown option " + in_quotes(name);
  return row->store(options, name, value);
}

std::string usage_text() {
  std::vector<std::string> columns;
  std::size_t width = 0;
  for (const OptionRow& row : kTable) {
    // Four blanks stand in for "-C, ", so that the long names line up in rows without a short one.
    std::string names = row.names.front().starts_with("--") ? "    " : "";
    for (std::size_t k = 0; k < row.names.size(); ++k) {
      names += (k == 0 ? "" : ", ") + std::string(row.names[k]);
    }
    if (!row.value.empty()) names += " " + std::string(row.value);
    // The widest entry must be known before any row can be padded, so the rows are collected first
    // and written in a second pass.
    width = std::max(width, names.size());
    columns.push_back(names);
  }
  std::string text =
      "usage: tarnel [options]\n"
      "       tarnel init DIR [--data FILE ...] [extended XYZ options]\n"
      "Fits atom-pair potential parameters to the reference energies of the "
      "input files\nin the working directory; the log goes to standard "
      "output.\n"
      "tarnel init writes a run directory for a least-squares fit of the "
      "data and\nprints the command that runs it.\n\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The widest entry, "--save-parameters FILE" with its four leading blanks, has 26 characters,
    // so "-j, --threads N" with 15 gets 26 + 2 - 15 = 13 blanks. The unsigned subtraction cannot
    // wrap, since width is the maximum. columns[i] belongs to kTable[i], as both follow the
    // table's order.
    text += "  " + columns[i] +
            std::string(width + 2 - columns[i].size(), ' ') +
            std::string(kTable[i].help) + "\n";
  }
  text += "\noptimizers (--optimizer NAME):\n";
  std::size_t name_width = 0;
  for (const Optimizer& o : optimizers()) {
    name_width = std::max(name_width, o.name.size());
  }
  for (const Optimizer& o : optimizers()) {
    text += "  " + std::string(o.name) +
            std::string(name_width + 2 - o.name.size(), ' ') +
            std::string(o.help) + "\n";
  }
  return text;
}

namespace {

// Compares with a fresh Options{}, so the defaults are written only in the struct. An option typed
// with its default value counts as not given: "--seed 0" and "--loss linear" both yield false.
template <auto member>
bool changed(const Options& o) {
  return o.*member != Options{}.*member;
}

// The fit's options; every other list of them is made from this one.
constexpr FitOption kFitOptions[] = {
    {"--optimizer", changed<&Options::optimizer>, true},
    {"--bounds", changed<&Options::bounds>},
    {"--loss", changed<&Options::loss>},
    {"--loss-scale", changed<&Options::loss_scale>},
    {"--starts", changed<&Options::starts>},
    {"--seed", changed<&Options::seed>},
    {"--prior", changed<&Options::prior>},
    {"--max-iterations", changed<&Options::max_iterations>},
    {"--cross-validate", changed<&Options::cross_validate>, true},
    {"--bootstrap", changed<&Options::bootstrap>, true}};

}  // namespace

std::span<const FitOption> fit_options() { return kFitOptions; }

const FitOption* find_fit_option(std::string_view name) {
  for (const FitOption& f : kFitOptions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<std::string> fit_options_given(const Options& o) {
  std::vector<std::string> out;
  // The result follows the table's order, not the typed one. Only values are looked at, so options
  // stored through set_option count too.
  for (const FitOption& f : kFitOptions) {
    if (f.given(o)) out.emplace_back(f.name);
  }
  return out;
}

std::optional<Options> parse_options(const std::vector<std::string>& args,
                                     std::string* error,
                                     std::vector<std::string>* given) {
  // Filled by the callbacks while the parser runs. Each failure below returns nullopt, so a
  // half-filled value never reaches the caller. Declared before app because the callbacks refer to
  // it.
  Options o;
  CLI::App app("", "tarnel");
  // Called without a name, this removes CLI11's built-in help flag; otherwise registering -h and
  // --help from the table would clash with it.
  app.set_help_flag();
  for (const OptionRow& row : kTable) {
    for (std::string_view name : row.names) add(app, row, name, o, given);
  }
  std::vector<std::string> words;
  try {
    words = split_attached(args);
    // This overload of parse takes its words from the back of the vector, so they go in reversed.
    // words keeps the typed order, which the handler for a missing value below relies on.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app.parse(reversed);
  } catch (const Refusal& refusal) {
    *error = refusal.reason;
    return std::nullopt;
  } catch (const CLI::ExtrasError&) {
    // CLI11 reports leftover words only after reading the whole line, so a faulty value, thrown at
    // once, wins over an unknown option typed before it. The cut at '=' turns "--foo=1" into
    // '--foo'.
    const std::string first = app.remaining().front();
    *error =
        first.starts_with("-")
            ? "unknown option " + in_quotes(first.substr(0, first.find('=')))
            : "unexpected argument " + in_quotes(first);
    return std::nullopt;
  } catch (const CLI::ArgumentMismatch&) {
    // Only the last word can run out of values: "--json", "-C" or "-qC".
    const std::string& last = words.back();
    *error =
        "option " +
        in_quotes(last.starts_with("--") ? last
                                         : "-" + last.substr(last.size() - 1)) +
        " needs a value";
    return std::nullopt;
  } catch (const CLI::ParseError& other) {
    *error = other.what();
    // The two CLI11 errors handled above derive from ParseError, so this general handler has to
    // stay last.
    return std::nullopt;
  }
  return o;
}

}  // namespace tarnel
