#include "driver/tarnel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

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
#include "fitting/check_gradient.h"
#include "fitting/descent.h"
#include "fitting/least_squares.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"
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

// The gradient check in place of the fit: numerical step h from the control
// file, or 1e-4 with analytic derivatives.
int check_gradients(const Form& form, Record& rec, Log& log) {
  Globe& g = rec.g;
  const double h = rec.s.h != 0 ? rec.s.h : 1e-4;
  std::vector<std::string> labels;
  for (int j = 1; j <= g.nopt; ++j) {
    labels.push_back(entry_label(rec.labels, g, j));
  }
  log.line(LogLine().text(
      g.ifcombrul
          ? "descent gradient check: the descent's derivative sums, analytic "
            "against numerical; each type sums only its like-pair terms, so "
            "this is not the gradient of the objective"
          : "descent gradient check: the descent's derivative sums, analytic "
            "against numerical"));
  const bool agree =
      print_gradient_check(check_gradient(form, h, g), labels, h, log);
  log.flush();
  return exit_code(agree ? ExitStatus::completed
                         : ExitStatus::gradient_mismatch);
}

std::vector<std::string> entry_labels(const Record& rec) {
  std::vector<std::string> labels;
  for (int j = 1; j <= rec.g.nopt; ++j) {
    labels.emplace_back(trim_right(entry_label(rec.labels, rec.g, j)));
  }
  return labels;
}

// The gradient of the objective from the residuals' Jacobian against
// central differences of the objective itself, through the rules in
// combination-rule mode.
int check_objective_gradients(const Form& form, Record& rec, Log& log) {
  Globe& g = rec.g;
  // Relative to each parameter: the control file's step serves the
  // descent's numerical derivatives and may be far too coarse here.
  const double h = 1e-5;
  objective_gradient(form, g);
  std::vector<GradientComparison> rows;
  for (int j = 1; j <= g.nopt; ++j) {
    const double analytic[] = {g.gd(j), g.gr(j), g.ga(j)};
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !has_shape(form)) continue;
      Array1<double> gd = g.gd, gr = g.gr, ga = g.ga;
      double& x = p == 0   ? g.d(j, own_column(g, j))
                  : p == 1 ? g.r(j, own_column(g, j))
                           : g.a(j, own_column(g, j));
      const double x0 = x;
      auto objective_at = [&](double v) {
        x = v;
        if (g.ifcombrul) refresh_unlike_pairs(g);
        return objective_gradient(form, g);
      };
      const double step = x0 != 0 ? h * std::abs(x0) : h;
      const double up = objective_at(x0 + step), down = objective_at(x0 - step);
      objective_at(x0);
      g.gd = gd;
      g.gr = gr;
      g.ga = ga;
      const double numerical = (up - down) / (2.0 * step);
      const double scale = std::max(std::abs(analytic[p]), std::abs(numerical));
      const double relative =
          scale > 0 ? std::abs(analytic[p] - numerical) / scale : 0.0;
      rows.push_back({j, "dra"[p], analytic[p], numerical, relative,
                      relative <= kGradientTolerance ||
                          std::abs(analytic[p] - numerical) <= 1e-10});
    }
  }
  log.line(LogLine().text(
      "least-squares gradient check: the gradient of the objective from the "
      "residuals' Jacobian against central differences of the objective, "
      "step h times the parameter"));
  const bool agree = print_gradient_check(rows, entry_labels(rec), h, log);
  log.flush();
  return exit_code(agree ? ExitStatus::completed
                         : ExitStatus::gradient_mismatch);
}

void fit_least_squares(const Form& form, const RunRequest& request,
                       LeastSquaresSettings ls, Record& rec, Log& log) {
  ls.maxstep = rec.s.maxstep;
  rec.fit = least_squares(form, ls, rec.g, entry_labels(rec), log);
  for (const std::string& w : rec.fit.warnings) warn("", w);
  if (!request.quiet) {
    std::fprintf(stderr,
                 "tarnel: least-squares: %d iterations, %s; RMSE %.6g -> "
                 "%.6g kJ/mol\n",
                 rec.fit.updates, rec.fit.reason.c_str(), rec.fit.rmse_before,
                 rec.fit.rmse_after);
  }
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
    TextFile qm = TextFile::open("QM.txt");
    ListFiles lists{
        TextFile::open("molfile.txt"), std::nullopt, {}, {}, {}};
    TextFile parameter = TextFile::open("parameter.txt");
    TextFile input = TextFile::open(request.control, request.control_name);

    read_control(input, log, g, s);
    rec.control_read = true;
    check_control(g, s, request.check_gradient, input.name());
    if (request.after_control) request.after_control(rec);
    const Layout layout = layout_name(s) == "xyz" ? Layout::xyz : Layout::mol;
    if (layout == Layout::xyz) lists.molfile1 = TextFile::open("molfile1.txt");

    read_parameter_sizes(parameter, log, g);
    read_parameter_entries(parameter, log, g, rec.labels);
    rec.parameters_read = true;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    // The ranges file is read before the data points, so that a fault in
    // it does not wait for them.
    LeastSquaresSettings ls = request.ls;
    if (request.least_squares) {
      ls.bounds = read_bounds(request.bounds, request.bounds_name,
                              *find_form(s.pottype), g, rec.labels);
    }

    skip_to_first_point(g.ninitial, layout, qm, lists);
    PairUse use;
    read_data_points(s, layout, g.nmole, g.numcord, rec, qm, lists, log,
                     request.progress, use);
    for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
    rec.atom_names = std::move(lists.atom_names);
    rec.signatures = std::move(lists.signatures);
    rec.separations = std::move(lists.separations);
    std::vector<Record> validation;
    if (!request.sets.empty() || request.cross_validate > 0) {
      rec.sets.sources = request.sets;
      rec.sets.cross_validated = request.cross_validate > 0;
      validation = read_other_sets(rec, request.progress);
      rec.sets.figures[0].directory = request.main_name;
      if (request.cross_validate > 0) {
        check_fold_count(request.cross_validate, rec);
      }
    }
    rec.points_read = true;

    const Form& form = *find_form(s.pottype);
    if (request.check_gradient && request.least_squares) {
      log.flush();
      return check_objective_gradients(form, rec, log);
    }
    if (request.check_gradient) {
      log.flush();
      return check_gradients(form, rec, log);
    }
    rec.fit.initial_step = rec.fit.final_step = s.step;
    // The folds start from the parameters the main fit starts from.
    Globe start;
    if (request.cross_validate > 0) start = g;
    if (!s.ifenergy && request.least_squares) {
      fit_least_squares(form, request, ls, rec, log);
    } else if (!s.ifenergy) {
      const PassObserver observe = [&](const PassReport& pass) {
        if (request.progress) {
          request.progress->fitting(pass.updates, s.maxstep, pass.norm,
                                    pass.objective);
        }
      };
      FitSettings fit{
          s.ifnumer ? Derivatives::numerical : Derivatives::analytic,
          s.h,
          s.step,
          s.conver,
          s.maxstep,
          {}};
      fit.stop = [] { return interrupt_signal() != 0; };
      defer_interrupts(true);
      rec.fit = descend(form, fit, g, log, observe);
      defer_interrupts(false);
      if (rec.fit.end == FitEnd::interrupted) {
        // The log stops where the fit stopped; the output files get the
        // energies of the last pass's parameters, computed aside.
        if (request.progress) request.progress->clear();
        log.flush();
        Log aside(nullptr);
        EnergyTable table = energy(form, s.ifcoul, g, aside);
        rec.model = std::move(table.model);
        rec.msd = table.msd;
        if (rec.sets.used()) judge_sets(form, rec, validation);
        rec.interrupted = true;
        return interrupted_status(interrupt_signal());
      }
    }
    if (request.progress) request.progress->clear();
    EnergyTable table = energy(form, s.ifcoul, g, log);
    rec.model = std::move(table.model);
    rec.msd = table.msd;

    if (rec.sets.used()) {
      judge_sets(form, rec, validation);
      if (request.cross_validate > 0 && !s.ifenergy) {
        cross_validate(
            request.cross_validate, form, start, rec, [&](Globe& fg) {
              Log aside(nullptr);
              if (request.least_squares) {
                LeastSquaresSettings fold = ls;
                fold.maxstep = s.maxstep;
                return least_squares(form, fold, fg, entry_labels(rec), aside);
              }
              const FitSettings fit{
                  s.ifnumer ? Derivatives::numerical : Derivatives::analytic,
                  s.h,
                  s.step,
                  s.conver,
                  s.maxstep,
                  {}};
              return descend(form, fit, fg, aside);
            });
      }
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
    if (!all_finite(rec)) {
      const FitResult& f = rec.fit;
      std::string why = "the fit diverged or a parameter is out of range";
      if (f.diverged_update != 0) {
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
