// The files a run writes on request: the results as JSON, and the final
// parameters in the layout of the parameter table.
#pragma once

#include <string>
#include <vector>

#include "report/run_record.h"
#include "report/lammps.h"

namespace tarnel {

// Everything the run recorded, with the statistics users compare fits by;
// `error` is empty after a completed run.
std::string results_json(const Record& rec, int status,
                         const std::string& error);

// The final parameters as a parameter table: same mode, labels and nopt,
// values with 17 significant digits. Empty when a value is not finite,
// since such a table could not be read back.
std::string parameter_table(const Record& rec);

// Whether every entry's own d, r and a is finite: what the parameter table
// and the exports need.
bool final_parameters_finite(const Record& rec);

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
