// Data points back to ASE: the --data frames with the run's results as
// info keys, in the extended XYZ layout that ase.io.read reads.
#pragma once

#include <string>

#include "geometry/extxyz.h"

namespace tarnel {

// The results of one point, energies in kJ/mol, each as the CSV table and
// the results file give it.
struct FrameResult {
  double reference = 0;  // as read
  double coulomb = 0;
  double energy = 0;     // the reference less the Coulomb energy: fitted
  double model = 0;
  std::string set;   // the data file the frame came from
  int curve = 0;     // 1-based, over the run's points; 0: on no curve
  std::string role;  // "train" or "validate" with other sets, else empty
};

// Appends `frame` to `out` as read (its info keys, its atom lines), with
// reference_energy, coulomb_energy, reference_minus_coulomb, model_energy,
// residual (model less reference_minus_coulomb), set, curve (none on no
// curve) and role (none without other sets) set from `result`. Reals to
// 17 digits, so that a reader gets the very doubles. Every text is written
// so that ASE and tarnel read back the same one (bare, or quoted with \"
// and \\); a key or value no comment line can carry so (a line break,
// bytes that are not UTF-8, a key that would need quotes) throws Error
// naming the frame.
void write_result_frame(const ExtxyzFrame& frame, const FrameResult& result,
                        std::string& out);

}  // namespace tarnel
