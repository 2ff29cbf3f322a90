/*
 * Builds the results file's JSON for several data sets and cross-validation from figures already
 * in the record; only the residuals and the spread of the parameters over the folds are computed
 * here. The objects are ordered, so keys appear in the file in the order they are assigned.
 * Indices counted from 0 in the record, such as a point's fold or a held-out curve, are written
 * counted from 1. fold_spreads returns plain values, which parameter_spread turns into JSON.
 */
#include "report/sets_json.h"

#include <cmath>

#include "core/freeformat.h"
#include "potentials/function.h"

namespace tarnel {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a figure becomes null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Each fitted parameter's mean and sample standard deviation over the
// folds' fits, added in fold order.
Json parameter_spread(const Record& rec) {
  // Made an array at once, so that no spreads give [] and not null.
  Json list = Json::array();
  for (const FoldSpread& f : fold_spreads(rec)) {
    list.push_back(
        {{"parameter", f.parameter},
         {"mean", number(f.mean)},
         {"sd", number(f.sd)},
         {"what",
          "the spread of the folds' fits, each on (K-1)/K of the curves "
          "and sharing most of them: not a standard error"}});
  }
  return list;
}

}  // namespace

std::vector<FoldSpread> fold_spreads(const Record& rec) {
  const CrossValidation& cv = rec.sets.cv;
  const Form* form = find_form(rec.s.pottype);
  std::vector<FoldSpread> out;
  // The folds fitted, not cv.k: the two differ after a stop. The loop needs k > 1, since the
  // deviation divides by k - 1.
  const int k = static_cast<int>(cv.folds.size());
  for (int j = 1; j <= rec.g.nopt && k > 1; ++j) {
    for (int p = 0; p < 3; ++p) {
      // A form without a shape has no a to report, but its slot stays in the values, so the index
      // below does not shift.
      if (p == 2 && form != nullptr && !form->has_shape) continue;
      // Entries count from 1 and hold d, r, a in turn: r of entry 2 is at 3 * 1 + 1 = 4. Each
      // fold's values must therefore reach 3 * nopt.
      const std::size_t at = 3 * static_cast<std::size_t>(j - 1) + p;
      double sum = 0;
      for (const FoldFigures& ff : cv.folds) sum = sum + ff.values[at];
      const double mean = sum / k;
      double sq = 0;
      for (const FoldFigures& ff : cv.folds) {
        sq = sq + (ff.values[at] - mean) * (ff.values[at] - mean);
      }
      // Values 1, 2 and 3 over three folds give mean 2, squares summing to 2 and a deviation of
      // sqrt(2 / 2) = 1.
      out.push_back(
          {std::string(trim_right(entry_label(rec.labels, rec.g, j))) + " " +
               "dra"[p],
           "dra"[p], mean, std::sqrt(sq / (k - 1))});
    }
  }
  return out;
}

std::string point_set_name(const Record& rec, std::size_t k) {
  const DataSets& ds = rec.sets;
  // point_set is empty without other sets, so this test also covers a run of one directory.
  if (k >= ds.point_set.size()) return "";
  return ds.figures[static_cast<std::size_t>(ds.point_set[k])].directory;
}

Json sets_json(const Record& rec) {
  Json list = Json::array();
  for (const SetFigures& f : rec.sets.figures) {
    Json s;
    s["directory"] = f.directory;
    s["role"] = f.validate ? "validate" : "train";
    s["weight"] = f.validate ? Json(nullptr) : number(f.weight);
    s["points"] = f.points;
    s["rmse"] = number(f.rmse);
    s["mae"] = number(f.mae);
    s["max_abs_residual"] = number(f.max_abs);
    s["weighted_objective"] = number(f.objective);
    list.push_back(std::move(s));
  }
  return list;
}

Json validation_points_json(const Record& rec, const RunPoints& points) {
  Json list = Json::array();
  // The rows hold the training points first, then the judged ones in the order of sets.judged:
  // after 80 training points the first is rows[80]. Both lists must keep that order, or curves and
  // separations go to the wrong points.
  std::size_t row = rec.model.size();  // the first validation point's
  for (const JudgedPoint& p : rec.sets.judged) {
    const PointRow& r = points.rows[row++];
    Json j;
    j["set"] = rec.sets.figures[static_cast<std::size_t>(p.set)].directory;
    j["line"] = p.line;
    j["name"] = p.name;
    j["reference_energy"] = number(p.reference);
    j["coulomb_energy"] = number(p.coulomb);
    j["reference_minus_coulomb"] = number(p.energy);
    j["model_energy"] = number(p.model);
    // Both sides are without Coulomb, so the sign is positive where the model lies too high.
    j["residual"] = number(p.model - p.energy);
    j["weight"] = number(p.weight);
    // Curve numbers start at 1; 0 means the point is on no curve and is written as null.
    j["curve"] = r.curve ? Json(r.curve) : Json(nullptr);
    j["separation"] = number(r.separation);
    list.push_back(std::move(j));
  }
  return list;
}

Json cross_validation_json(const Record& rec) {
  const CrossValidation& cv = rec.sets.cv;
  Json j;
  j["folds_count"] = cv.k;
  j["curves"] = cv.groups;
  // With K = 5, curve 7 is held out in fold 6 mod 5 + 1 = 2.
  j["rule"] =
      "curves numbered from 1 in order over the training sets, as the plot "
      "numbers them; curve c is held out in fold (c - 1) mod K + 1";
  Json folds = Json::array();
  for (std::size_t f = 0; f < cv.folds.size(); ++f) {
    const FoldFigures& ff = cv.folds[f];
    Json x;
    x["fold"] = ff.fold;
    Json held = Json::array();
    for (int c : ff.groups) held.push_back(c + 1);  // counted from 1, as folds
    x["held_out_curves"] = std::move(held);
    Json sets = Json::array();
    for (const SetFigures& s : rec.sets.figures) {
      if (!s.validate) sets.push_back(s.directory);
    }
    x["sets"] = std::move(sets);
    x["train_points"] = ff.train_points;
    x["held_out_points"] = ff.held_points;
    x["fit"] = {{"iterations", ff.updates},
                {"reason", ff.reason},
                {"values", ff.values}};
    x["train_rmse"] = number(ff.train_rmse);
    x["train_mae"] = number(ff.train_mae);
    x["held_out_rmse"] = number(ff.held_rmse);
    x["held_out_mae"] = number(ff.held_mae);
    folds.push_back(std::move(x));
  }
  j["folds"] = std::move(folds);
  Json point_folds = Json::array();
  for (int f : cv.point_fold) point_folds.push_back(f + 1);
  j["point_folds"] = std::move(point_folds);
  if (cv.interrupted) {
    // Only the folds fitted to their end are listed; figures over them
    // would read as those of all K.
    j["interrupted"] = true;
    // folds_count still gives K: a stop during the fourth of five folds leaves 5 there and 3 here.
    // The keys for spread, means and deviations are then absent, not null.
    j["folds_fitted"] = cv.folds.size();
    return j;
  }
  j["parameter_spread"] = parameter_spread(rec);
  j["held_out_rmse_mean"] = number(cv.mean_rmse);
  j["held_out_rmse_sd"] = number(cv.sd_rmse);
  j["held_out_mae_mean"] = number(cv.mean_mae);
  j["held_out_mae_sd"] = number(cv.sd_mae);
  j["sd"] = "sample standard deviation over the folds (divisor K - 1)";
  return j;
}

}  // namespace tarnel
