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
#include "fitting/fit_result.h"
#include "geometry/distance.h"
#include "report/set_records.h"

namespace tarnel {

struct Record {
  Globe g;
  Settings s;
  Labels labels;
  bool control_read = false;
  bool parameters_read = false;
  bool points_read = false;
  bool finished = false;
  bool interrupted = false;    // a signal ended the fit (see core/interrupt.h)
  Array2<double> d0, r0, a0;   // the parameters before the fit
  std::vector<double> e_read;  // reference energies as read
  std::vector<double> model;   // model energies of the energy table
  double msd = 0;              // delta(1): mean-square deviation
  FitResult fit;               // updates 0 and end none without a fit
  std::vector<std::string> atom_names;      // distinct, in order first seen
  // Per point, a hash of its atom names by molecule: equal for the same two
  // molecules, as along a dissociation curve.
  std::vector<std::size_t> signatures;
  // Per point: its name (see core/point_name.h) and the distance between
  // the centroids of its two molecules, in angstrom.
  NameList point_names;
  std::vector<double> separations;
  // The largest distance between an atom of the first molecule and one of
  // the second over the run's points (angstrom), filed or not; and the
  // atoms of its first point, which the exports' recipes show.
  double farthest_pair = 0;
  Atoms first_point;
  std::vector<std::string> warnings;  // as given on standard error
  std::vector<Severity> warning_severities;  // of each of them
  DataSets sets;                      // --train, --validate, --cross-validate
  Bootstrap bootstrap;                // --bootstrap
  // The extended XYZ files the points came from (--data), as opened and
  // as given.
  std::vector<std::string> data_paths, data_names;
  // Scratch of the reading, freed with the record rather than on the way
  // (see driver/data_points.cpp).
  std::vector<std::shared_ptr<void>> kept;
};

}  // namespace tarnel
