/*
 * Fills a FitRecord from the settings and later from the fit's result, and puts its loss into
 * words.
 */
#include "fitting/fit_record.h"

#include <cstdio>
#include <variant>

#include "fitting/least_squares.h"
#include "fitting/losses.h"

namespace tarnel {

void complete_fit_record(FitRecord& record, const FitSettings& settings,
                         std::string_view optimizer, bool fit) {
  record.filled = true;
  record.fit = fit;
  // The assignment copies the characters, so the record outlives the caller's view.
  record.optimizer = optimizer;
  // The least-squares fit follows the analytic Jacobian whatever the
  // control file says.
  record.how =
      optimizer == "least-squares" ? Derivatives::analytic : settings.how;
  record.h = settings.h;
  record.step = settings.step;
  record.conver = settings.conver;
  record.maxstep = settings.maxstep;
  record.loss = settings.ls.loss;
  record.loss_scale = settings.ls.loss_scale;
  // Zero or less asks for the default, so the record holds the resolved count.
  record.starts = settings.ls.starts > 0 ? settings.ls.starts
                                         : kLeastSquaresStarts;
  record.seed = settings.ls.seed;
  record.prior = settings.ls.prior;
  record.max_iterations = optimizer == "least-squares"
                              ? least_squares_iteration_limit(settings)
                              : settings.maxstep;
}

void note_fit(FitRecord& record, const FitResult& result) {
  const auto* ls = std::get_if<LeastSquaresDetails>(&result.details);
  // After a descent get_if gives null; then, as without priors, the record's prior lists stay
  // untouched.
  if (ls == nullptr || !ls->prior) return;
  record.prior_names = ls->names;
  record.prior_centres = ls->prior_centres;
  record.prior_widths = ls->prior_widths;
}

std::string loss_words(const FitRecord& record) {
  std::string s = std::string(loss_row(record.loss).name) + " loss";
  if (record.loss != Loss::linear) {
    char buf[32];
    // Six significant digits without trailing zeros: 0.50 reads "0.5" and 1.2345678 reads
    // "1.23457", well within the 32 characters.
    std::snprintf(buf, sizeof buf, "%.6g", record.loss_scale);
    s += " (scale " + std::string(buf) + " kJ/mol)";
  }
  return s;
}

}  // namespace tarnel
