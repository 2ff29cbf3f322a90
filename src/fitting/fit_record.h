// The settings a fit used, recorded once where the run is set up: the
// results file, the report, the picture, the summary on standard error
// and the Python Result all read them from here, so that none of them
// works them out again or shows other ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fitting/fit_result.h"

namespace tarnel {

// A data set beside the run's own: --train (with its weight) or --validate.
struct SetFile {
  std::string name;  // as given
  double weight = 1.0;
  bool validate = false;
};

struct FitRecord {
  bool filled = false;  // set up; false before the control file is read
  // Where the run was started and the words after the program's name, as
  // given (empty from Python); a run with them there repeats this one.
  std::string started_in;
  std::vector<std::string> command_line;
  std::string directory = ".";    // where the inputs were read
  std::string control = "input";  // the control file, as given
  bool fit = false;               // false: the energies alone
  std::string optimizer;          // as --optimizer names it
  Derivatives how = Derivatives::analytic;
  double h = 0;  // the numerical derivatives' step
  // The descent's step length, its limit of updates and convergence limit.
  double step = 0, conver = 0;
  int maxstep = 0;
  // The least-squares objective and its search.
  Loss loss = Loss::linear;
  double loss_scale = 1.0;  // kJ/mol
  int starts = 1;
  std::uint64_t seed = 0;
  bool prior = false;       // priors on (centred on the start unless a file)
  std::string prior_file;   // as given; empty: the start's, default widths
  std::string bounds_file;  // as given; empty: the form's ranges
  int max_iterations = 0;   // of a start, as the fit used it
  // The priors as used, per fitted parameter ("LABEL d").
  std::vector<std::string> prior_names;
  std::vector<double> prior_centres, prior_widths;
  int bootstrap = 0, cross_validate = 0;
  std::vector<std::string> data;  // --data files, as given
  std::vector<SetFile> sets;
  std::string energy_unit = "kJ/mol", energy_key, fragment_key;
  std::string type_key;  // empty: the atoms named by their species
  std::string types, charges;  // the files, as given
};

// The control file's part of the record and what the optimiser will use,
// once they are known; `fit` false for an energy run.
void complete_fit_record(FitRecord& record, const FitSettings& settings,
                         std::string_view optimizer, bool fit);

// The priors the fit used, from its account.
void note_fit(FitRecord& record, const FitResult& result);

// How the record's least-squares objective reads in words: "huber loss
// (scale 2 kJ/mol)", "linear loss".
std::string loss_words(const FitRecord& record);

}  // namespace tarnel
