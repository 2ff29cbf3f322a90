// The results file's part for several data sets: each set's figures, the
// validation sets' points and the folds of a cross-validation.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/curve_errors.h"
#include "report/run_record.h"

namespace tarnel {

// "sets": per set its directory, role, weight, points and figures.
nlohmann::ordered_json sets_json(const Record& rec);

// "validation_points": each validation point with its set; `points` are
// the run's (see report/curve_errors.h).
nlohmann::ordered_json validation_points_json(const Record& rec,
                                              const RunPoints& points);

// "cross_validation": the folds, their curves, fits and held-out figures.
nlohmann::ordered_json cross_validation_json(const Record& rec);

// One fitted parameter's spread over the folds of a cross-validation: its
// mean and sample standard deviation over the folds' fits.
struct FoldSpread {
  std::string parameter;  // "LABEL d"
  char which = 'd';
  double mean = 0, sd = 0;
};

// Every fitted parameter's spread, none with fewer than two folds.
std::vector<FoldSpread> fold_spreads(const Record& rec);

// The name of training point k's set (0-based k), "" without other sets.
std::string point_set_name(const Record& rec, std::size_t k);

}  // namespace tarnel
