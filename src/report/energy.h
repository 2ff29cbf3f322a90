// The table of reference against model energies, one line per data point,
// and the mean-square deviation between the two.
#pragma once

#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {

// Writes the table and sets g.delta[0] (and g.f to the last point's model
// energy). Returns the model energy of every point.
std::vector<double> energy(const Form& form, bool ifcoul, Globe& g, Log& log);

}  // namespace tarnel
