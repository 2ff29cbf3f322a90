// The model energy of one data point: the pair energies of every filed
// distance, each at the parameters of the index pair it is filed under.
#pragma once

#include "driver/globe.h"
#include "potentials/function.h"

namespace tarnel {

// Summed first index outer, second index inner, slot innermost; the order
// is part of the result.
double model_energy(const Form& form, int k, const Globe& g);

}  // namespace tarnel
