#include "driver/tarnel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "driver/bounds_file.h"
#include "driver/control.h"
#include "core/error.h"
#include "core/exit_status.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/point_name.h"
#include "driver/parameters.h"
#include "core/threads.h"
#include "core/warnings.h"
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

// Moves every file past the data points before the first one used.
void skip_to_first_point(int ninitial, Layout layout, TextFile& qm,
                         ListFiles& lists) {
  for (int m = 1; m < ninitial; ++m) {
    const std::string what = "line " + std::to_string(m) +
                             " (before the first data point, line " +
                             std::to_string(ninitial) + ")";
    lists.molfile.skip(what);
    if (layout == Layout::xyz) lists.molfile1->skip(what);
    qm.skip(what);
  }
}

// The reference energy of point k and its name, from the rest of its line.
double read_energy(TextFile& qm, int k, std::string& name) {
  qm.begin();
  const double e =
      qm.next_real("the reference energy of data point " + std::to_string(k));
  name = point_name(qm.rest_of_line(), k);
  qm.end();
  return e;
}

// The gaussian weight of a point with energy e: sigma is both the centre
// of the bell and a factor applied after the division by c.
double gaussian_weight(double e, double s, double c) {
  const double t = e - s;
  double u = t * t;
  u = u / c;
  u = u * (s * s);
  return std::exp(-u);
}

// Points read between two appends: enough to keep the threads busy,
// few enough that their distances are not held twice for long.
constexpr int kReadBlock = 1024;

// Reads every data point: energies and list lines in turn, the geometry
// files of a block of points on all threads, then each point's results in
// point order. A fault stops the run where reading one point after the
// other would have stopped it, with the same log before it.
void read_data_points(const Settings& s, Layout layout, Record& rec,
                      TextFile& qm, ListFiles& lists, Log& log,
                      Progress* progress) {
  Globe& g = rec.g;
  const PairIndex index(rec.labels.atompair, g.npara, g.ifcombrul);
  PairUse use;
  struct Pending {
    double e = 0;
    std::string name;
    PointNames names;
    FiledPoint point;
    std::exception_ptr fault;  // from its geometry
  };
  std::vector<Pending> block;
  for (int first = 1; first <= g.nmole; first += kReadBlock) {
    const int last = std::min(g.nmole, first + kReadBlock - 1);
    block.assign(static_cast<std::size_t>(last - first + 1), Pending{});
    // The energy and the list lines of each point; a fault here ends the
    // block after the points before it.
    std::exception_ptr stop;
    int listed = 0;
    for (int k = first; k <= last && !stop; ++k) {
      try {
        Pending& p = block[static_cast<std::size_t>(k - first)];
        p.e = read_energy(qm, k, p.name);
        p.names = read_point_names(layout, lists);
        ++listed;
      } catch (const Error&) {
        stop = std::current_exception();
      }
    }
    // Points after the first faulty one are not read: the run stops at
    // that one, and a fault held per point would cost memory that may be
    // what ran out.
    std::atomic<int> first_fault{listed + 1};
    for_each_point(listed, [&](int n) {
      Pending& p = block[static_cast<std::size_t>(n - 1)];
      const int k = first + n - 1;
      if (n > first_fault.load()) return;
      try {
        const Atoms atoms = read_atoms(layout, p.names, k);
        p.point = file_pairs(atoms, index, s.ifcoul, g.numcord, k,
                             "molfile.txt:" + std::to_string(atoms.list_line));
      } catch (...) {
        p.fault = std::current_exception();
        int seen = first_fault.load();
        while (n < seen && !first_fault.compare_exchange_weak(seen, n)) {
        }
      }
      if (progress && n == listed) progress->reading(k, g.nmole);
    });
    const HeldWarnings together;
    for (int n = 1; n <= listed; ++n) {
      Pending& p = block[static_cast<std::size_t>(n - 1)];
      if (p.fault) std::rethrow_exception(p.fault);
      const int k = first + n - 1;
      // Given in point order, whatever the number of threads.
      for (const Warning& w : p.point.warnings) warn(w);
      use.add(p.point);
      rec.e_read.push_back(p.e);
      rec.point_names.push_back(std::move(p.name));
      g.e.push_back(p.e);
      g.w.push_back(1.0);
      g.eq.push_back(p.point.eq);
      add_point(p.point, lists, g.pairs);
      p.point = FiledPoint{};
      g.e(k) = g.e(k) - g.eq(k);
      if (s.ifweight) {
        g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
        log.line(LogLine().real(g.w(k)));
      }
    }
    if (stop) std::rethrow_exception(stop);
  }
  for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
}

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
      double& x = p == 0 ? g.d(j, own_column(g, j))
                  : p == 1 ? g.r(j, own_column(g, j))
                           : g.a(j, own_column(g, j));
      const double x0 = x;
      auto objective_at = [&](double v) {
        x = v;
        if (g.ifcombrul) refresh_unlike_pairs(g);
        return objective_gradient(form, g);
      };
      const double step = x0 != 0 ? h * std::abs(x0) : h;
      const double up = objective_at(x0 + step),
                   down = objective_at(x0 - step);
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
    TextFile qm = TextFile::open("QM.txt");
    ListFiles lists{TextFile::open("molfile.txt"), std::nullopt, {}, {}, {}, {}};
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
    read_data_points(s, layout, rec, qm, lists, log, request.progress);
    rec.geometry_files = std::move(lists.names);
    rec.atom_names = std::move(lists.atom_names);
    rec.signatures = std::move(lists.signatures);
    rec.separations = std::move(lists.separations);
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
    if (!s.ifenergy && request.least_squares) {
      fit_least_squares(form, request, ls, rec, log);
    } else if (!s.ifenergy) {
      const PassObserver observe = [&](const PassReport& pass) {
        if (request.progress) {
          request.progress->fitting(pass.updates, s.maxstep, pass.norm,
                                    pass.objective);
        }
      };
      FitSettings fit{s.ifnumer ? Derivatives::numerical
                                : Derivatives::analytic,
                      s.h, s.step, s.conver, s.maxstep, {}};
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
        rec.interrupted = true;
        return interrupted_status(interrupt_signal());
      }
    }
    if (request.progress) request.progress->clear();
    EnergyTable table = energy(form, s.ifcoul, g, log);
    rec.model = std::move(table.model);
    rec.msd = table.msd;

    print_results(rec, log);
    print_final_parameters(log, g, rec.labels);
    log.flush();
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
              std::string(trim_right(
                  entry_label(rec.labels, g, f.diverged_entry))) +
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
