// The fitted model for OpenMM (kJ/mol, nm) as a small Python module: one
// function adds, per layer of parameter entries, a CustomNonbondedForce
// whose energy expression is the form itself, with every pair's parameters
// as Discrete2DFunction tables of the two atoms' types and an interaction
// group between the two molecules. Types are per molecule, so a pair takes
// exactly the entries the fit files it under, in either molecule order.
#pragma once

#include <string>
#include <vector>

#include "geometry/distance.h"
#include "potentials/function.h"
#include "report/pair_entries.h"

namespace tarnel {

// The module's text; `names` are the atom names whose pairs it lists.
// With `coulomb` it adds the Coulomb term of the charges too, as a
// NonbondedForce without cutoff and with the pairs within a molecule
// excluded.
std::string openmm_module(const Form& form, const PairEntries& entries,
                          const std::vector<std::string>& names, bool ifcombrul,
                          bool coulomb);

// The module's last part: one data point (`atoms`) as POINT_* values, and
// run as a script, its energy printed beside `expected` (kJ/mol).
std::string openmm_point(const Atoms& atoms, double expected);

}  // namespace tarnel
