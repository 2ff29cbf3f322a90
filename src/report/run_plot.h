// What a run's picture shows, from its record: the title and what ran,
// the energies compared (the fitted ones, or the totals a chemist knows
// from the quantum chemistry), and the curves.
#pragma once

#include <string>

#include "report/plot.h"
#include "report/run_record.h"

namespace tarnel {

// What the record does not hold: how the plot should compare.
struct PlotChoices {
  bool totals = false;  // model + Coulomb against the reference as read
};

// "morse fit, combination-rule mode, 80 data points".
std::string run_title(const Record& rec);

// What ran, in words: the optimiser, its derivatives, the loss, how many
// iterations and how it ended; "no fit" for an energy run.
std::string what_ran(const Record& rec);

PlotData plot_data(const Record& rec, const PlotChoices& choices);

// The picture of the run (see report/plot.h).
std::string plot_file(const Record& rec, const PlotChoices& choices);

}  // namespace tarnel
