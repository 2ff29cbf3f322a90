// What a run read and produced, as far as it got: everything the output
// files are made from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/globe.h"
#include "core/name_list.h"
#include "core/settings.h"
#include "fitting/bootstrap.h"
#include "fitting/fit_record.h"
#include "fitting/fit_result.h"
#include "geometry/distance.h"
#include "geometry/extxyz.h"
#include "report/set_records.h"
#include "sets/point_set.h"

namespace tarnel {

// The points the run read (its training points: the main set's, then
// those of --train sets) are the record's point set.
struct Record : PointSet {
  Globe g;
  Settings s;
  Labels labels;
  bool control_read = false;
  bool parameters_read = false;
  bool points_read = false;
  bool finished = false;
  bool interrupted = false;    // a signal ended the fit (see core/interrupt.h)
  Array2<double> d0, r0, a0;   // the parameters before the fit
  std::vector<double> model;   // model energies of the energy table
  double msd = 0;              // delta(1): mean-square deviation
  FitResult fit;               // updates 0 and end none without a fit
  FitRecord fit_record;        // the settings the fit used
  std::vector<std::string> warnings;  // as given on standard error
  std::vector<Severity> warning_severities;  // of each of them
  DataSets sets;                      // --train, --validate, --cross-validate
  Bootstrap bootstrap;                // --bootstrap
  // Per point of rec.sets.judged, when frames are kept: its extended XYZ
  // frame (index 0: none), viewing texts in `kept`.
  std::vector<KeptFrame> judged_frames;
};

}  // namespace tarnel
