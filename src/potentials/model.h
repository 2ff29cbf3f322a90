// The model energy of one data point: the pair energies of every filed
// distance, each at the parameters of the index pair it is filed under.
#pragma once

#include <span>

#include "core/globe.h"
#include "potentials/function.h"
#include "potentials/group_sums.h"

namespace tarnel {

// How a model energy takes the parameter derivatives beside the energy.
enum class Derivatives { none, numerical, analytic };

// The model energy of data point k, summed first index outer, second index
// inner, slot innermost (the order is part of the result). Unless `how` is
// none, sums[j - 1] also receives the derivative sums of optimised entry j
// over its own distances ((j, j) with combination rules, (j, 1) in pair
// mode), from the same exponentials as the energies; numerical ones take
// the step h.
double model_energy(const Form& form, int k, const Globe& g,
                    Derivatives how = Derivatives::none,
                    std::span<DerivativeSums> sums = {}, double h = 0);

// model_energy of points first..last: energies[n] of point first + n and,
// unless `how` is none, sums[n nopt .. n nopt + nopt - 1] as its `sums`
// (set here, not added to). The same bits; the analytic and energy-only
// ones take the exponentials of many points at once.
void model_energies(const Form& form, int first, int last, const Globe& g,
                    Derivatives how, double* energies, DerivativeSums* sums,
                    double h = 0);

}  // namespace tarnel
