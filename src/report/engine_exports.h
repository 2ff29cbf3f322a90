// The engines' files of the final model: LAMMPS pair lines (with their
// table and data files) and a Python module for OpenMM, each headed by
// what the fit said of its parameters.
#pragma once

#include <string>

#include "report/lammps.h"
#include "report/run_record.h"

namespace tarnel {

// What the exports are asked for.
struct ExportChoices {
  double cutoff = 0;     // LAMMPS, angstrom; 0: past the farthest pair
  bool coulomb = false;  // add the Coulomb term of the charges
  std::string table_name;  // the LAMMPS table file, as the lines name it
};

// LAMMPS pair lines of the final parameters, and for a tabulated form the
// table file; throws Error when LAMMPS cannot express the fitted sums.
LammpsFiles lammps_file(const Record& rec, const ExportChoices& choices);

// The final model as a Python module for OpenMM (see report/openmm.h).
std::string openmm_file(const Record& rec, const ExportChoices& choices);

}  // namespace tarnel
