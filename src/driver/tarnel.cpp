#include "driver/tarnel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <variant>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/point_name.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/bounds_file.h"
#include "driver/control.h"
#include "driver/data_points.h"
#include "driver/data_sets.h"
#include "driver/parameters.h"
#include "driver/prior_file.h"
#include "fitting/bootstrap.h"
#include "fitting/fit_warnings.h"
#include "fitting/folds.h"
#include "fitting/optimizers.h"
#include "fitting/problem.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"
#include "potentials/batch_exp.h"
#include "potentials/function.h"
#include "potentials/unlike_pairs.h"
#include "report/energy.h"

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

std::vector<std::string> entry_labels(const Record& rec) {
  std::vector<std::string> labels;
  for (int j = 1; j <= rec.g.nopt; ++j) {
    labels.emplace_back(trim_right(entry_label(rec.labels, rec.g, j)));
  }
  return labels;
}

FitSettings fit_settings(const Settings& s, const LeastSquaresSettings& ls) {
  return {s.ifnumer ? Derivatives::numerical : Derivatives::analytic,
          s.h,
          s.step,
          s.conver,
          s.maxstep,
          ls};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : ", ") + names[i];
  }
  return out;
}

// The fit's options that nothing in this run reads: all of them when the
// control file asks for energies only, else those the optimiser does not
// take.
void warn_unused_options(const RunRequest& request, const Optimizer& optimizer,
                         const Settings& s, const std::string& control) {
  if (s.ifenergy) {
    if (!request.fit_options.empty()) {
      warn("", joined(request.fit_options) + ": not used, since the control "
               "file '" + control + "' asks for energies only (no fit)");
    }
    return;
  }
  std::vector<std::string> unused;
  for (const std::string& name : request.fit_options) {
    if (name == "--optimizer" || name == "--cross-validate" ||
        name == "--bootstrap") {
      continue;
    }
    // The bootstrap's draws take the seed too.
    if (name == "--seed" && request.bootstrap > 0) continue;
    bool read = false;
    for (std::string_view o : optimizer.options) read = read || o == name;
    if (!read) unused.push_back(name);
  }
  if (!unused.empty()) {
    warn("", joined(unused) + ": not used by the " +
                 std::string(optimizer.name) + " optimizer");
  }
}

// The least-squares fit says on standard error how it ended; the
// descent's account is its log.
void print_fit_summary(const FitResult& fit, std::FILE* out) {
  const auto* ls = std::get_if<LeastSquaresDetails>(&fit.details);
  if (ls == nullptr) return;
  std::string prior;
  if (ls->prior) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "; prior %.3g %% of the objective",
                  100.0 * ls->prior_objective /
                      (ls->data_objective + ls->prior_objective));
    prior = buf;
  }
  std::fprintf(out,
               "tarnel: %s: %d iterations, %s; RMSE %.6g -> %.6g kJ/mol%s\n",
               fit.optimizer.c_str(), fit.updates, fit.reason.c_str(),
               ls->rmse_before, ls->rmse_after, prior.c_str());
}

void print_bootstrap_summary(const Bootstrap& b, std::FILE* out) {
  if (b.interrupted) {
    std::fprintf(out,
                 "tarnel: bootstrap interrupted after %d of %d fits on "
                 "resamples of %d curves (%d failed): no intervals\n",
                 b.samples, b.asked, b.curves, b.failed);
    return;
  }
  std::fprintf(out,
               "tarnel: bootstrap: %d fits on resamples of %d curves (%d "
               "failed); %g %% intervals in the results file\n",
               b.samples, b.curves, b.failed, 100 * kBootstrapLevel);
}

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

}  // namespace

int run(std::FILE* out, const RunRequest& request, Record& rec) {
  Log log(out);
  Globe& g = rec.g;
  Settings& s = rec.s;
  try {
    if (!request.sets.empty()) {
      check_set_sources(request.sets, request.control, request.control_name);
    }
    // With --data the points come from extended XYZ files alone.
    const bool extxyz = !request.data.empty();
    TextFile qm = extxyz ? TextFile("QM.txt", "") : TextFile::open("QM.txt");
    ListFiles lists{extxyz ? TextFile("molfile.txt", "")
                           : TextFile::open("molfile.txt"),
                    std::nullopt, {}, {}, {}};
    TextFile parameter = TextFile::open("parameter.txt");
    TextFile input = TextFile::open(request.control, request.control_name);

    read_control(input, log, g, s);
    rec.control_read = true;
    check_control(g, s, request.check_gradient, input.name());
    // The threads come up while the parameters and the first list lines
    // are read.
    start_threads_for(g.nmole);
    for (const FormRefusal refusal : request.form_refusals) {
      if (auto why = refusal(*find_form(s.pottype))) throw Error(*why);
    }
    const Layout layout = layout_name(s) == "xyz" ? Layout::xyz : Layout::mol;
    if (layout == Layout::xyz && !extxyz) {
      lists.molfile1 = TextFile::open("molfile1.txt");
    }
    s.types = request.extxyz.types;

    read_parameter_sizes(parameter, log, g);
    read_parameter_entries(parameter, log, g, rec.labels);
    rec.parameters_read = true;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    // The ranges file is read before the data points, so that a fault in
    // it does not wait for them.
    const Form& form = *find_form(s.pottype);
    const Optimizer& optimizer =
        request.optimizer ? *request.optimizer : optimizers().front();
    const std::vector<std::array<Bound, 3>> bounds =
        read_bounds(request.bounds, request.bounds_name, form, g, rec.labels);
    // The priors file is read only for an optimiser that takes it.
    LeastSquaresSettings ls = request.ls;
    const bool takes_prior =
        std::find(optimizer.options.begin(), optimizer.options.end(),
                  "--prior") != optimizer.options.end();
    if (ls.prior && takes_prior) {
      ls.priors = read_priors(request.prior, request.prior_name, form, g,
                              rec.labels);
    }
    warn_unused_options(request, optimizer, s, input.name());

    for (const DataFile& file : request.data) {
      rec.data_paths.push_back(file.path);
      rec.data_names.push_back(file.shown);
    }
    // The exponentials' start-up check on a spare core while the points
    // are read, rather than on the fit's first pass, where every thread
    // would wait for it; without a spare core the run's threads stay all
    // it uses.
    std::jthread exp_check;
    if (!s.ifenergy && thread_count() > 1 && thread_count() < usable_cores()) {
      exp_check = start_beside([] { exp_choice(); });
    }
    PairUse use;
    if (extxyz) {
      ExtxyzSettings x = request.extxyz;
      x.need_charges = s.ifcoul;
      read_extxyz_points(request.data, x, s, g.ninitial, g.nfinal, g.numcord,
                         rec, log, request.progress, use);
    } else {
      skip_to_first_point(g.ninitial, layout, qm, lists);
      read_data_points(s, layout, g.nmole, g.numcord, rec, qm, lists, log,
                       request.progress, use);
      rec.atom_names = std::move(lists.atom_names);
      rec.signatures = std::move(lists.signatures);
      rec.separations = std::move(lists.separations);
    }
    if (exp_check.joinable()) exp_check.join();
    for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
    // Folds only where there is a fit to fold.
    const int folds = s.ifenergy ? 0 : request.cross_validate;
    std::vector<Record> validation;
    if (!request.sets.empty() || folds > 0) {
      rec.sets.cross_validated = folds > 0;
      validation = read_other_sets(rec, request.sets, request.progress);
      rec.sets.figures[0].directory = request.main_name;
      if (folds > 0) check_fold_count(folds, rec);
    }
    rec.points_read = true;

    const FitSettings settings = fit_settings(s, ls);
    // The folds start from the parameters the main fit starts from.
    const int resamples = s.ifenergy ? 0 : request.bootstrap;
    Globe start;
    if (folds > 0 || resamples > 0) start = g;
    Problem problem{form,
                    g,
                    entry_labels(rec),
                    bounds,
                    [] { return interrupt_signal() != 0; },
                    [&](const PassReport& pass) {
                      if (request.progress) {
                        request.progress->fitting(pass.updates, s.maxstep,
                                                  pass.norm, pass.objective);
                      }
                    }};
    if (request.check_gradient) {
      log.flush();
      const bool agree = optimizer.check_gradient(problem, settings, log);
      log.flush();
      return exit_code(agree ? ExitStatus::completed
                             : ExitStatus::gradient_mismatch);
    }
    if (!s.ifenergy) {
      defer_interrupts(true);
      rec.fit = optimizer.fit(problem, settings, log);
      // Folds or a bootstrap to follow take a signal from here on as their
      // stop, and say so, rather than the program ending between them.
      if (folds == 0 && resamples == 0) defer_interrupts(false);
      rec.fit.optimizer = optimizer.name;
      if (request.progress) request.progress->clear();
      give_fit_warnings(problem, rec.fit, rec.labels);
      if (!request.quiet) print_fit_summary(rec.fit, stderr);
      if (rec.fit.end == FitEnd::interrupted) {
        // The log stops where the fit stopped; the output files get the
        // energies of the last pass's parameters, computed aside.
        log.flush();
        Log aside(nullptr);
        EnergyTable table = energy(form, s.ifcoul, g, aside);
        rec.model = std::move(table.model);
        rec.msd = table.msd;
        if (rec.sets.used()) judge_sets(form, rec, validation);
        defer_interrupts(false);
        rec.interrupted = true;
        return interrupted_status(interrupt_signal());
      }
    } else {
      rec.fit.details = DescentDetails{s.step, s.step, 0};
    }
    if (request.progress) request.progress->clear();
    EnergyTable table = energy(form, s.ifcoul, g, log);
    rec.model = std::move(table.model);
    rec.msd = table.msd;

    if (rec.sets.used()) {
      judge_sets(form, rec, validation);
      if (folds > 0) {
        defer_interrupts(true);
        cross_validate(folds, optimizer, settings, problem, start, rec);
        if (resamples == 0) defer_interrupts(false);
      }
    }
    if (resamples > 0) {
      defer_interrupts(true);
      rec.bootstrap = bootstrap(
          optimizer, settings, problem, start,
          point_groups(rec.signatures, rec.separations, rec.sets.point_set),
          resamples, request.ls.seed);
      defer_interrupts(false);
      if (!request.quiet) print_bootstrap_summary(rec.bootstrap, stderr);
    }

    print_results(rec, log);
    print_final_parameters(log, g, rec.labels);
    log.flush();
    if (rec.sets.used() && !request.quiet) print_set_table(rec, stderr);
    if (log.failed()) {
      throw Error(std::string("cannot write the log to standard output: ") +
                  std::strerror(errno));
    }
    rec.finished = true;
    if (interrupt_signal() != 0) {
      // A signal during the folds or the bootstrap: the main fit's log is
      // whole, the folds and resamples after the one it stopped are
      // missing, and their summaries say so.
      rec.interrupted = true;
      return interrupted_status(interrupt_signal());
    }
    if (!all_finite(rec)) {
      const FitResult& f = rec.fit;
      std::string why = "the fit diverged or a parameter is out of range";
      if (f.diverged_update == 0 && f.end == FitEnd::none &&
          !f.reason.empty()) {
        why = "the fit found no result: " + f.reason;
      } else if (f.diverged_update != 0) {
        why = std::string("the fit diverged: ") + f.diverged_parameter +
              " of entry " + std::to_string(f.diverged_entry) + " (" +
              std::string(
                  trim_right(entry_label(rec.labels, g, f.diverged_entry))) +
              ") was first not finite after update " +
              std::to_string(f.diverged_update);
      }
      warn("", "the final parameters or deviations are not finite; " + why);
      return exit_code(ExitStatus::diverged);
    }
    return exit_code(ExitStatus::completed);
  } catch (...) {
    defer_interrupts(false);
    if (request.progress) request.progress->clear();
    log.flush();
    throw;
  }
}

int run(std::FILE* out) {
  Record record;
  return run(out, RunRequest{}, record);
}

}  // namespace tarnel
