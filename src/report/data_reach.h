// How far the data's pairs reach: what an engine's cutoff and a pair table
// must cover to give every data point's energy as the fit did.
#pragma once

#include "potentials/function.h"
#include "report/run_record.h"

namespace tarnel {

struct DataReach {
  double nearest = 0;       // the nearest filed distance (angstrom); 0: none
  double farthest = 0;      // the farthest filed distance
  double farthest_any = 0;  // the farthest pair between the molecules
};

DataReach data_reach(const Record& rec);

// A cutoff beyond every distance of the data: the next whole angstrom
// past the farthest pair, and at least 1.
double cutoff_beyond(const DataReach& reach);

// What a cutoff drops: the largest share of a point's pair energy (as a
// fraction of the sum of its terms' magnitudes) from its distances beyond
// `cutoff`, and that point (1-based; 0 when none is lost).
struct CutoffLoss {
  double share = 0;
  int point = 0;
};
CutoffLoss cutoff_loss(const Record& rec, const Form& form, double cutoff);

}  // namespace tarnel
