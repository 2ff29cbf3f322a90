/*
 * Drives a run from its inputs to its exit status. One Record passes through read_run_inputs,
 * read_run_points and fit_points in that order, since the points need the settings and the fit
 * needs both. The Problem built in fit_points works on the record's own Globe, so whatever follows
 * the fit finds the fitted parameters in rec.g. Interrupts are deferred around the fits, which
 * lets a signal stop them through Problem's stop function; the deferral has to be lifted again on
 * the way out, and run's catch does so for exceptions.
 */
#include "driver/tarnel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/warnings.h"
#include "driver/data_sets.h"
#include "driver/run_end.h"
#include "driver/run_inputs.h"
#include "driver/run_reading.h"
#include "fitting/bootstrap.h"
#include "fitting/fit_warnings.h"
#include "fitting/folds.h"
#include "fitting/least_squares.h"
#include "fitting/optimizers.h"
#include "fitting/problem.h"
#include "report/energy.h"

namespace tarnel {

namespace {

// Entries count from 1 but the vector from 0, so entry j has its label at j - 1, which is how
// bootstrap looks it up.
std::vector<std::string> entry_labels(const Record& rec) {
  std::vector<std::string> labels;
  for (int j = 1; j <= rec.g.nopt; ++j) {
    labels.emplace_back(trim_right(entry_label(rec.labels, rec.g, j)));
  }
  return labels;
}

FitSettings fit_settings(const Settings& s, const LeastSquaresSettings& ls) {
  // Matched by position: the order here must follow the fields of FitSettings.
  return {s.ifnumer ? Derivatives::numerical : Derivatives::analytic,
          s.h,
          s.step,
          s.conver,
          s.maxstep,
          ls};
}

// Each validation set against the training data, in a run judged in
// full.
void warn_validation(const Form& form, const Record& rec,
                     const std::vector<Record>& validation) {
  if (!full_judgement()) return;
  const DataSets& ds = rec.sets;
  double sum = 0;
  int points = 0;
  for (const SetFigures& f : ds.figures) {
    if (f.validate) continue;
    // Squared errors are pooled by point count, not averaged per set: 0.1 over 100 points and 0.2
    // over 300 give sqrt((1 + 12) / 400), about 0.18, where a plain mean gives 0.15.
    sum += f.rmse * f.rmse * f.points;
    points += f.points;
  }
  SetEnergies base;
  // With no training points, -1 stands in for the error, a value no real one can take.
  base.training_rmse = points > 0 ? std::sqrt(sum / points) : -1.0;
  base.trained_low = base.trained_high = rec.g.nmole > 0 ? rec.g.e(1) : 0.0;
  for (int k = 1; k <= rec.g.nmole; ++k) {
    base.trained_low = std::min(base.trained_low, rec.g.e(k));
    base.trained_high = std::max(base.trained_high, rec.g.e(k));
  }
  // v moves on only at validation figures, so `validation` must hold its records in the same order
  // as those figures.
  std::size_t v = 0;
  for (std::size_t s = 0; s < ds.figures.size(); ++s) {
    const SetFigures& f = ds.figures[s];
    if (!f.validate) continue;
    const Record& vr = validation[v++];
    // A fresh copy for each set, so one set's model range does not carry into the next.
    SetEnergies e = base;
    e.set_rmse = f.rmse;
    bool first = true;
    for (const JudgedPoint& p : ds.judged) {
      if (p.set != static_cast<int>(s)) continue;
      // The set's first judged point replaces both ends of the range; later ones only widen it.
      e.model_low = first ? p.model : std::min(e.model_low, p.model);
      e.model_high = first ? p.model : std::max(e.model_high, p.model);
      first = false;
    }
    for (const Warning& w : validation_findings(
             form, rec.g, vr.g, rec.labels, "'" + f.directory + "'", e)) {
      warn(w);
    }
  }
}

// The model energies of the final parameters, and the other sets judged
// with them.
void energy_table(const Form& form, Record& rec,
                  std::vector<Record>& validation, Log& log) {
  EnergyTable table = energy(form, rec.s.ifcoul, rec.g, log);
  rec.model = std::move(table.model);
  rec.msd = table.msd;
  if (rec.sets.used()) {
    judge_sets(form, rec, validation);
    warn_validation(form, rec, validation);
  }
}

}  // namespace

// Only a run that reaches the end gets finish_run's result block; a gradient check or an
// interrupted main fit returns earlier with its own status.
int fit_points(const RunRequest& request, RunInputs& in, Record& rec,
               std::vector<Record>& validation, Log& log) {
  Globe& g = rec.g;
  const Settings& s = rec.s;
  const Form& form = *in.form;
  const Optimizer& optimizer = *in.optimizer;
  const FitSettings settings = fit_settings(s, in.ls);
  // The folds and the resamples start from the parameters the main fit
  // starts from.
  const int folds = s.ifenergy ? 0 : request.cross_validate;
  const int resamples = s.ifenergy ? 0 : request.bootstrap;
  Globe start;
  // Copied before the fit, which overwrites the parameters in g.
  if (folds > 0 || resamples > 0) start = g;
  complete_fit_record(rec.fit_record, settings, optimizer.name, !s.ifenergy);
  // What the progress line counts, against the limit the fit obeys: the
  // descent's updates (maxstep), or a least-squares start's iterations.
  const bool iterations = optimizer.name == "least-squares";
  const struct {
    const char* name;
    int limit;
    const char* norm;  // what the passes' gradient norm is
  } steps{iterations ? "iteration" : "update",
          !iterations                ? s.maxstep
          : in.ls.max_iterations > 0 ? in.ls.max_iterations
                                     : kLeastSquaresIterations,
          iterations ? kObjectiveGradientName : kDataGradientName};
  // Holds g itself, and its progress callback captures locals by reference, so it must not outlive
  // this call.
  Problem problem{form,
                  g,
                  entry_labels(rec),
                  in.bounds,
                  request.stop ? request.stop
                               : [] { return interrupt_signal() != 0; },
                  [&](const PassReport& pass) {
                    if (request.progress) {
                      request.progress->fitting(steps.name, pass.updates,
                                                steps.limit, steps.norm,
                                                pass.norm, pass.objective);
                    }
                  },
                  // The curves, for the least-squares errors, the folds
                  // and the resamples; the descent alone needs none.
                  iterations || folds > 0 || resamples > 0
                      ? point_groups(rec.signatures, rec.separations,
                                     rec.sets.point_set, rec.shapes)
                      : std::vector<int>{}};
  if (request.check_gradient) {
    log.flush();
    const bool agree = optimizer.check_gradient(problem, settings, log);
    log.flush();
    return exit_code(agree ? ExitStatus::completed
                           : ExitStatus::gradient_mismatch);
  }
  if (!s.ifenergy) {
    // From here a signal is seen by the stop function between passes instead of ending the program
    // in mid-fit.
    defer_interrupts(true);
    rec.fit = optimizer.fit(problem, settings, log);
    // Folds or a bootstrap to follow take a signal from here on as their
    // stop, and say so, rather than the program ending between them.
    if (folds == 0 && resamples == 0) defer_interrupts(false);
    // The assignment from fit replaced all of rec.fit, so the name is set after it and before
    // note_fit takes the result.
    rec.fit.optimizer = optimizer.name;
    note_fit(rec.fit_record, rec.fit);
    if (request.progress) request.progress->clear();
    give_fit_warnings(problem, rec.fit, rec.labels);
    if (!request.quiet) print_fit_summary(rec, stderr);
    if (rec.fit.end == FitEnd::interrupted) {
      // The log stops where the fit stopped; the output files get the
      // energies of the last pass's parameters, computed aside.
      log.flush();
      Log aside(nullptr);
      energy_table(form, rec, validation, aside);
      // Lifted only once the energies are in rec, so a further signal cannot cut their computation
      // short.
      defer_interrupts(false);
      rec.interrupted = true;
      return interrupted_status(interrupt_signal());
    }
  } else {
    rec.fit.details = DescentDetails{s.step, s.step, 0};
  }
  if (request.progress) request.progress->clear();
  energy_table(form, rec, validation, log);
  if (folds > 0) {
    defer_interrupts(true);
    cross_validate(folds, optimizer, settings, problem, start, rec);
    // With resamples to follow, the deferral stays on until the bootstrap has ended.
    if (resamples == 0) defer_interrupts(false);
  }
  if (resamples > 0) {
    defer_interrupts(true);
    // Each resample is fitted in its own Globe made from start, so the parameters and energies
    // already in rec stay those of the main fit.
    rec.bootstrap = bootstrap(optimizer, settings, problem, start,
                              problem.groups, resamples, request.ls.seed);
    defer_interrupts(false);
    if (!request.quiet) print_bootstrap_summary(rec.bootstrap, stderr);
  }
  return finish_run(request, rec, log);
}

int run(std::FILE* out, const RunRequest& request, Record& rec) {
  Log log(out);
  // Set before any reading, because fit_points later completes this same record with the settings
  // and the optimiser's name.
  rec.fit_record = request.record;
  try {
    if (!request.sets.empty()) {
      check_set_sources(request.sets, request.control, request.control_name);
    }
    RunInputs in = read_run_inputs(request, rec, log);
    // This uses up in.reader, so the points can be read only once from one RunInputs.
    std::vector<Record> validation = read_run_points(request, in, rec, log);
    return fit_points(request, in, rec, validation, log);
  } catch (...) {
    // A fault may arrive with the deferral still on, as when bootstrap rethrows one from a
    // resample's fit and skips the call that lifts it.
    defer_interrupts(false);
    if (request.progress) request.progress->clear();
    log.flush();
    throw;
  }
}

// The defaults read the control file "input" and fit with the first optimiser; the record is
// dropped, so the caller gets only the log and the status.
int run(std::FILE* out) {
  Record record;
  return run(out, RunRequest{}, record);
}

}  // namespace tarnel
