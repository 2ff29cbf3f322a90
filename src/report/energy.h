// The table of reference against model energies, one line per data point,
// and the mean-square deviation between the two.
#pragma once

#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

struct EnergyTable {
  std::vector<double> model;  // the model energy of every point
  double msd = 0;             // mean-square deviation, delta(1)
};

// Writes the table of reference against model energies.
EnergyTable energy(const Form& form, bool ifcoul, const Globe& g, Log& log);

}  // namespace tarnel
