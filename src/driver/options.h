// The command line: GNU-style options around a run that otherwise works in
// the current directory exactly as without them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnel {

inline constexpr int kExitUsage = 2;

struct Options {
  std::string directory;        // -C: run there
  int threads = 0;              // -j: 0 = TARNEL_THREADS or all cores
  std::string json;             // --json: results file
  std::string save_parameters;  // --save-parameters: final parameter table
  std::string plot;             // --plot: SVG picture of the run
  std::string lammps;           // --export-lammps: LAMMPS pair lines
  double lammps_cutoff = 12.0;  // --lammps-cutoff, angstrom
  bool check_gradient = false;  // compare analytic and numerical gradients
  bool quiet = false;           // no progress display
  bool help = false;
  bool version = false;
};

// Parses argv[1..]; on a bad command line returns nothing and sets `error`
// to the reason.
std::optional<Options> parse_options(const std::vector<std::string>& args,
                                     std::string* error);

// One line per option.
std::string usage_text();

}  // namespace tarnel
