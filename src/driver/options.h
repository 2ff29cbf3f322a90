// The command line: GNU-style options around a run that otherwise works in
// the current directory exactly as without them. Every option is one row of
// option_table(), which drives both the parser and the usage text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct Options {
  std::string directory;        // -C: run there
  int threads = 0;              // -j: 0 = TARNEL_THREADS or all cores
  std::string json;             // --json: results file
  std::string csv;              // --csv: one row per data point
  std::string control;          // --control: control file instead of input
  std::string save_parameters;  // --save-parameters: final parameter table
  std::string plot;             // --plot: SVG picture of the run
  std::string report;           // --report: the run as one HTML page
  bool plot_total = false;      // --plot-total: model + Coulomb vs reference
  std::string lammps;           // --export-lammps: LAMMPS pair lines
  double lammps_cutoff = 0;     // --lammps-cutoff, angstrom; 0: past the data
  bool export_coulomb = false;  // --export-coulomb: exports add the Coulomb
  std::string openmm;           // --export-openmm: Python module for OpenMM
  bool check_gradient = false;  // compare analytic and numerical gradients
  bool quiet = false;           // no progress display
  bool strict = false;          // --strict: every warning is an error
  bool help = false;
  bool version = false;
  // The least-squares fit.
  std::string optimizer = "descent";  // --optimizer: a row of optimizers()
  std::string bounds;                 // --bounds: parameter ranges file
  std::string loss = "linear";        // --loss
  double loss_scale = 1.0;            // --loss-scale, kJ/mol
  int starts = 0;                     // --starts (0: the fit's default)
  unsigned long long seed = 0;        // --seed
  std::string prior;                  // --prior FILE, none; empty: start
  int max_iterations = 0;             // --max-iterations (0: default)
  // Other data sets, in the order given.
  std::vector<std::string> train;     // --train DIR[:WEIGHT]: directories
  std::vector<double> train_weight;   // and their weights (default 1)
  std::vector<std::string> validate;  // --validate DIR
  int cross_validate = 0;             // --cross-validate K (0: none)
  int bootstrap = 0;                  // --bootstrap N (0: none)
  // Extended XYZ sets in place of QM.txt, the list and geometry files.
  std::vector<std::string> data;  // --data FILE, in order
  std::string energy_key;         // --energy-key (empty: the default list)
  std::string energy_unit;        // --energy-unit (empty: kJ/mol)
  std::string fragment_key;       // --fragment-key (empty: the default list)
  std::string type_key;           // --type-key (empty: the species' types)
  std::string charges;            // --charges: charge table
  std::string types;              // --types: type map
  std::string write_extxyz;       // --write-extxyz: frames with results

  bool operator==(const Options&) const = default;
};

struct OptionRow {
  std::vector<std::string_view> names;  // as typed: "-C", "--directory"
  std::string_view value;               // what it takes ("DIR"); empty: a flag
  std::string_view help;                // one line of the usage text
  // Stores `value` (empty for a flag) given under `name`; returns why it
  // cannot, or nothing.
  std::optional<std::string> (*store)(Options& options, std::string_view name,
                                      const std::string& value);
};

// Every option, in the order of the usage text.
std::span<const OptionRow> option_table();

// Parses argv[1..]; on a bad command line returns nothing and sets `error`
// to the reason.
// `given`, when not null, receives the option names as typed, in order.
std::optional<Options> parse_options(const std::vector<std::string>& args,
                                     std::string* error,
                                     std::vector<std::string>* given = nullptr);

// Stores `value` under the option `name` as the command line does; returns
// why it cannot, in the command line's words, or nothing. For callers that
// take the options another way (the Python module), so that they refuse
// what the command line refuses.
std::optional<std::string> set_option(Options& options, std::string_view name,
                                      const std::string& value);

// A fit's option: given when its value differs from the default, and read
// by every optimiser (`every`: the choice itself, the folds and the
// bootstrap) or only by those whose rows list it.
struct FitOption {
  std::string_view name;  // as typed
  bool (*given)(const Options& options);
  bool every = false;
};

// The fit's options, in the order of the usage text.
std::span<const FitOption> fit_options();
// The fit's option `name`, or null for another option.
const FitOption* find_fit_option(std::string_view name);

// The options of the fit given with other values than their defaults, by
// long name ("--loss"): what a run without a fit, or whose optimiser does
// not read them, warns about.
std::vector<std::string> fit_options_given(const Options& options);

// The usage line, what the program does and one line per option.
std::string usage_text();

}  // namespace tarnel
