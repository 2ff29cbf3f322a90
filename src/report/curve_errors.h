// The points of a run as a chemist reads them: one list, the training
// points first and then the validation sets', each with its set and the
// dissociation curve it lies on; and the errors per curve and per set.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fitting/error_figures.h"
#include "report/run_record.h"

namespace tarnel {

struct PointRow {
  std::string name;
  int set = 0;            // index into RunPoints::sets
  double reference = 0;   // as read
  double coulomb = 0;     // the Coulomb energy of the charges
  double energy = 0;      // reference minus Coulomb: what the fit matched
  double model = 0;       // the pair model
  double weight = 1;      // Gaussian weight
  double separation = 0;  // centroid distance, angstrom
  // The number of its dissociation curve, counted from 1 over all sets as
  // the cross-validation counts them; 0 for a point on no curve (a curve
  // has two points or more).
  int curve = 0;
};

struct CurveRow {
  int number = 0;
  std::string name;  // the points' common name prefix, else "curve N"
  int set = 0;
  std::size_t first = 0, last = 0;   // rows, inclusive
  double nearest = 0, farthest = 0;  // separations, angstrom
  ErrorFigures errors;  // of model - energy (= model + Coulomb - reference)
};

struct SetRow {
  std::string directory;  // "." for the run's own
  bool validates = false;
  ErrorFigures errors;
};

struct RunPoints {
  std::vector<PointRow> rows;
  std::vector<SetRow> sets;
  std::vector<CurveRow> curves;  // in data order
  int lone_points = 0;           // on no curve
};

// Every point of a finished run.
RunPoints run_points(const Record& rec);

// The curves' indices, the largest RMSE first (NaN last, ties in data
// order).
std::vector<std::size_t> worst_first(const std::vector<CurveRow>& curves);

// What names of a curve's points share, cut back to a separator (blank,
// '-', '_', ',', ':', '/', '.') so that no number is cut in two; empty
// when they share nothing worth a name.
std::string common_name(const std::vector<std::string>& names);

}  // namespace tarnel
