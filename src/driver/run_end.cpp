/*
 * Closes a run: writes the last results to the log, settles the exit status, and offers one-line
 * summaries of the fit and the bootstrap for a stream the caller chooses. finish_run prints and
 * flushes the log first and only then asks about an interrupt and about finite numbers, so the log
 * is complete whichever status follows. The two summary functions only read what they are given
 * and do not depend on finish_run.
 */
#include "driver/run_end.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/interrupt.h"
#include "core/warnings.h"
#include "driver/data_sets.h"
#include "driver/parameters.h"

namespace tarnel {

namespace {

void print_results(const Record& rec, Log& log) {
  const Globe& g = rec.g;
  log.line(LogLine().text("Nitera=").integer(rec.fit.updates));
  log.separator();
  log.line(LogLine().text("delta(1:2)").real(rec.msd).real(rec.fit.norm));
  log.separator();
  const std::pair<const char*, const Array1<double>*> gradients[] = {
      {"gd(1:Nopt)", &g.gd}, {"gr(1:Nopt)", &g.gr}, {"ga(1:Nopt)", &g.ga}};
  for (const auto& [label, v] : gradients) {
    LogLine line;
    line.text(label);
    for (double x : v->all()) line.real(x);
    log.line(line);
    log.separator();
  }
}

// Covers the two deviations and the d, r and a tables; the gradients that print_results shows play
// no part in the verdict.
bool all_finite(const Record& rec) {
  const Globe& g = rec.g;
  if (!std::isfinite(rec.msd) || !std::isfinite(rec.fit.norm)) return false;
  for (int j = 1; j <= entry_columns(g); ++j) {
    for (int i = 1; i <= g.npara; ++i) {
      if (!std::isfinite(g.d(i, j)) || !std::isfinite(g.r(i, j)) ||
          !std::isfinite(g.a(i, j))) {
        return false;
      }
    }
  }
  return true;
}

// Why the final numbers are not finite, as far as the fit tells.
std::string why_not_finite(const Record& rec) {
  const FitResult& f = rec.fit;
  // A diverged_update of 0 means no update was marked as diverging. The fit's own reason is used
  // only if it also ended with FitEnd::none; the last return is for cases where neither branch has
  // anything to tell.
  if (f.diverged_update == 0 && f.end == FitEnd::none && !f.reason.empty()) {
    return "the fit found no result: " + f.reason;
  }
  // Gives, for instance, "the fit diverged: d of entry 2 (X) was first not finite after update 7".
  if (f.diverged_update != 0) {
    return std::string("the fit diverged: ") + f.diverged_parameter +
           " of entry " + std::to_string(f.diverged_entry) + " (" +
           std::string(
               trim_right(entry_label(rec.labels, rec.g, f.diverged_entry))) +
           ") was first not finite after update " +
           std::to_string(f.diverged_update);
  }
  return "the fit diverged or a parameter is out of range";
}

}  // namespace

void print_fit_summary(const Record& rec, std::FILE* out) {
  const FitResult& fit = rec.fit;
  // get_if gives null when the details are of another kind of fit, and then nothing is printed.
  const auto* ls = std::get_if<LeastSquaresDetails>(&fit.details);
  if (ls == nullptr) return;
  std::string prior;
  if (ls->prior) {
    char buf[64];
    // The prior's share of the whole objective: a prior part of 1 beside a data part of 3 prints
    // as 25 %.
    std::snprintf(buf, sizeof buf, "; prior %.3g %% of the objective",
                  100.0 * ls->prior_objective /
                      (ls->data_objective + ls->prior_objective));
    prior = buf;
  }
  std::string starts;
  if (ls->starts.size() > 1) {
    starts = "; " + std::to_string(ls->starts_at_best) + " of " +
             std::to_string(ls->starts.size()) +
             " starts at the best objective";
  }
  std::fprintf(out,
               "tarnel: %s: %d iterations, %s; RMSE %.6g -> %.6g kJ/mol%s%s\n",
               rec.fit_record.optimizer.c_str(), fit.updates, fit.reason.c_str(),
               ls->rmse_before, ls->rmse_after, prior.c_str(), starts.c_str());
}

void print_bootstrap_summary(const Bootstrap& b, std::FILE* out) {
  // An interrupted bootstrap has no intervals, so it returns before the line that points to them.
  if (b.interrupted) {
    std::fprintf(out,
                 "tarnel: bootstrap interrupted after %d of %d fits on "
                 "resamples of %d curves (%d failed): no intervals\n",
                 b.samples, b.asked, b.curves, b.failed);
    return;
  }
  // The level is a fraction, so 0.9 would print as 90 %.
  std::fprintf(out,
               "tarnel: bootstrap: %d fits on resamples of %d curves (%d "
               "failed); %g %% intervals in the results file\n",
               b.samples, b.curves, b.failed, 100 * kBootstrapLevel);
}

int finish_run(const RunRequest& request, Record& rec, Log& log) {
  print_results(rec, log);
  print_final_parameters(log, rec.g, rec.labels);
  // Flushed before failed() is asked, so that an error showing only when buffered text is written
  // out is still noticed.
  log.flush();
  if (rec.sets.used() && !request.quiet) print_set_table(rec, stderr);
  if (log.failed()) {
    throw Error(std::string("cannot write the log to standard output: ") +
                std::strerror(errno));
  }
  // Set only once the log is known to be written: the throw above leaves it untouched.
  rec.finished = true;
  // Asked before the finite check, so an interrupted run returns the interrupt's status even when
  // its numbers are not finite, and without the warning below.
  if (interrupt_signal() != 0) {
    // A signal during the folds or the bootstrap: the main fit's log is
    // whole, the folds and resamples it stopped are missing, and their
    // summaries say so.
    rec.interrupted = true;
    return interrupted_status(interrupt_signal());
  }
  if (!all_finite(rec)) {
    // Given through warn, so an output built afterwards that takes warnings_given() carries it
    // too.
    warn("", "the final parameters or deviations are not finite; " +
                 why_not_finite(rec));
    return exit_code(ExitStatus::diverged);
  }
  return exit_code(ExitStatus::completed);
}

}  // namespace tarnel
