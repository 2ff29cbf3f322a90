// Several data sets in one run: the figures of the main set and of each
// directory whose points join the fit (--train) or only judge it
// (--validate), and the folds of a cross-validation. Empty in a run of one
// directory.
#pragma once

#include "geometry/curves.h"

#include <string>
#include <vector>

namespace tarnel {

// One set's figures against the final model.
struct SetFigures {
  std::string directory;
  bool validate = false;
  double weight = 1.0;
  int points = 0;
  double rmse = 0, mae = 0, max_abs = 0;
  // Its term of the objective: weight / points times the sum of its
  // Gaussian weights times squared residuals (1/points for validation).
  double objective = 0;
};

// A validation set's points, judged with the final parameters.
struct JudgedPoint {
  int set = 0;  // index into DataSets::figures
  int line = 0;
  std::string name;
  double reference = 0;  // as read
  double coulomb = 0;
  double energy = 0;  // reference minus Coulomb
  double model = 0;
  double weight = 1;  // its Gaussian weight
  std::size_t signature = 0;
  double separation = 0;
  MoleculeShape shape{};  // see geometry/curves.h
};

// The fit of one fold: trained on the other folds, judged on this one.
struct FoldFigures {
  int fold = 0;  // its number, from 1
  std::vector<int> groups;  // the curves held out, numbered over all sets
  int train_points = 0, held_points = 0;
  double train_rmse = 0, train_mae = 0;
  double held_rmse = 0, held_mae = 0;
  int updates = 0;
  std::string reason;
  std::vector<double> values;  // the fold's optimised d, r, a by entry
};

struct CrossValidation {
  int k = 0;
  int groups = 0;
  std::vector<int> point_fold;  // per training point, 0..k-1
  std::vector<FoldFigures> folds;  // those fitted to their end, in order
  // A stop came before the last fold's fit ended: the folds fitted are
  // fewer than k, and the means and deviations over all k are not given.
  bool interrupted = false;
  double mean_rmse = 0, sd_rmse = 0, mean_mae = 0, sd_mae = 0;
};

struct DataSets {
  // Per training point (all sets, in order): its set (0 the main one) and
  // its line in its own data files; empty without other sets.
  std::vector<int> point_set, point_line;
  std::vector<double> gauss;        // per training point, its Gaussian weight
  std::vector<SetFigures> figures;  // the main set first, then sources
  std::vector<JudgedPoint> judged;  // the validation sets' points
  bool cross_validated = false;
  CrossValidation cv;
  // The main set's figures come first once other sets or folds are read.
  bool used() const { return !figures.empty(); }
};

}  // namespace tarnel
