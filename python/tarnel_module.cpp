// The C++ side of the Python module: data sets, models and fits made by the
// same functions as a run of the command line, so that a fit from Python
// gives the same bits. The Python package (tarnel/__init__.py) adds the
// pandas tables; everything numeric happens here, with the GIL released,
// one call at a time (see OneCall).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/bounds_file.h"
#include "driver/control.h"
#include "driver/data_points.h"
#include "driver/data_sets.h"
#include "driver/extxyz_set.h"
#include "driver/parameters.h"
#include "driver/prior_file.h"
#include "fitting/fit_result.h"
#include "fitting/fit_warnings.h"
#include "fitting/folds.h"
#include "fitting/optimizers.h"
#include "fitting/problem.h"
#include "fitting/residuals.h"
#include "geometry/curves.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"
#include "potentials/function.h"
#include "report/csv_table.h"
#include "report/energy.h"
#include "report/run_plot.h"
#include "report/output_file.h"
#include "report/results_file.h"
#include "report/run_record.h"

namespace py = pybind11;

namespace tarnel {
namespace {

// The points of one folder, read with its control file and parameter
// table, which decide which points there are and how their distances are
// filed.
struct DataSet {
  std::string folder;
  std::string control;  // the control file's name in the folder
  std::vector<std::string> data;  // the extended XYZ files read, if any
  Record rec;
  std::vector<int> curves;  // per point, see geometry/curves.h
  std::vector<std::string> warnings;
};

// A form, a mode and a parameter table, read by the reader of
// parameter.txt (unlike pairs derived as a run derives them).
struct Model {
  const Form* form = nullptr;
  Globe params;  // sizes, mode and d, r, a; no points
  Labels labels;
  std::string file;  // the table's file, when read from one
};

// What a fit or an evaluation produced: the record the output files are
// made from.
struct Outcome {
  Record rec;
  Model model;  // the final parameters
  std::vector<std::string> warnings;
  std::vector<std::string> inputs;  // the fit's ranges and priors files
};

// The thread count for one call: `n` when positive, else TARNEL_THREADS
// or every core.
class ThreadsFor {
 public:
  explicit ThreadsFor(int n) : n_(n) {
    if (n_ > 0) set_thread_count(n_);
  }
  ~ThreadsFor() {
    if (n_ > 0) set_thread_count(0);
  }
  ThreadsFor(const ThreadsFor&) = delete;
  ThreadsFor& operator=(const ThreadsFor&) = delete;

 private:
  int n_;
};

// One call of the module at a time: the thread pool, the thread count,
// the warnings given and the stop flag belong to the process, and a second
// caller inside them would take the pool's workers from the first (which
// then waits for ever) or replace the pool under it. The lock is waited
// for with the GIL released, so that the call holding it can still take
// the GIL (Ctrl-C checks, warnings) and finish.
class OneCall {
 public:
  OneCall() {
    py::gil_scoped_release released;
    held().lock();
  }
  ~OneCall() { end(); }
  // Ends the call's hold early: before Python code of the caller's may
  // run (warnings filters), which may call the module again.
  void end() {
    if (holds_) held().unlock();
    holds_ = false;
  }
  OneCall(const OneCall&) = delete;
  OneCall& operator=(const OneCall&) = delete;

 private:
  bool holds_ = true;
  static std::mutex& held() {
    static std::mutex m;
    return m;
  }
};

// Hands the warnings given since the last call over as Python warnings.
std::vector<std::string> take_warnings() {
  std::vector<std::string> lines = warnings_given();
  clear_warnings();
  return lines;
}

void raise_warnings(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
}

const Form& form_named(const std::string& name) {
  const Form* form = find_form(name);
  if (form == nullptr) {
    throw Error("unknown potential form '" + name + "': expected one of " +
                form_names());
  }
  return *form;
}

DataSet read_set(const std::string& folder, const std::string& control,
                 const std::vector<std::string>& data,
                 const std::vector<std::string>& keys, int threads) {
  OneCall one;
  take_warnings();
  DataSet set;
  set.folder = folder;
  set.control = control;
  set.data = data;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(threads);
    Record& rec = set.rec;
    Globe& g = rec.g;
    Settings& s = rec.s;
    Log aside(nullptr);
    auto open = [&](const std::string& name) {
      return TextFile::open(in_directory(folder, name));
    };
    // In the order of a run, so that the first missing file is the same;
    // with extended XYZ files the points come from them alone.
    const bool extxyz = !data.empty();
    TextFile qm = extxyz ? TextFile("QM.txt", "") : open("QM.txt");
    ListFiles lists{extxyz ? TextFile("molfile.txt", "") : open("molfile.txt"),
                    std::nullopt, {}, {}, {}};
    TextFile parameter = open("parameter.txt");
    TextFile input = open(control);
    read_control(input, aside, g, s);
    rec.control_read = true;
    check_control(g, s, false, input.name());
    const Layout layout = layout_name(s) == "xyz" ? Layout::xyz : Layout::mol;
    if (layout == Layout::xyz && !extxyz) lists.molfile1 = open("molfile1.txt");
    read_parameter_sizes(parameter, aside, g);
    read_parameter_entries(parameter, aside, g, rec.labels);
    rec.parameters_read = true;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    // Either reader fills the same record -- energies, weights, Coulomb
    // energies, the pair table, names, signatures and separations.
    PairUse use;
    if (extxyz) {
      std::vector<DataFile> files;
      for (const std::string& f : data) files.push_back({f, f});
      ExtxyzSettings x;
      x.energy_key = keys[0];
      x.energy_unit = keys[1];
      x.fragment_key = keys[2];
      x.need_charges = s.ifcoul;
      read_extxyz_points(files, x, s, g.ninitial, g.nfinal, g.numcord, rec,
                         aside, nullptr, use);
    } else {
      skip_to_first_point(g.ninitial, layout, qm, lists);
      read_data_points(s, layout, g.nmole, g.numcord, rec, qm, lists, aside,
                       nullptr, use, folder);
      rec.kept.clear();  // a set outlives its reading
      rec.atom_names = std::move(lists.atom_names);
      rec.signatures = std::move(lists.signatures);
      rec.separations = std::move(lists.separations);
    }
    for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
    rec.points_read = true;
    set.curves = curve_ids(rec.signatures, rec.separations);
  }
  set.warnings = take_warnings();
  one.end();
  raise_warnings(set.warnings);
  return set;
}

// `text` is the table itself, named `shown` in messages, or with
// `is_path` the file to read.
Model make_model(const std::string& form, bool combination,
                 const std::string& text, bool is_path,
                 const std::string& shown) {
  const OneCall one;
  Model m;
  m.form = &form_named(form);
  m.params.ifcombrul = combination;
  TextFile table = is_path ? TextFile::open(text) : TextFile(shown, text);
  if (is_path) m.file = text;
  Log aside(nullptr);
  read_parameter_sizes(table, aside, m.params);
  read_parameter_entries(table, aside, m.params, m.labels);
  return m;
}

Model set_model(const DataSet& set) {
  Model m;
  m.form = &form_named(set.rec.s.pottype);
  const Globe& g = set.rec.g;
  m.params.ifcombrul = g.ifcombrul;
  m.params.npara = g.npara;
  m.params.nopt = g.nopt;
  m.params.d = set.rec.d0;
  m.params.r = set.rec.r0;
  m.params.a = set.rec.a0;
  m.labels = set.rec.labels;
  return m;
}

std::string mode_name(bool combination) {
  return combination ? "combination-rule mode" : "pair mode";
}

// The set's points with the model's parameters: the model must have the
// set's mode and the entries of the set's table, in its order, since the
// distances are filed by entry.
Globe state_of(const Model& m, const DataSet& set) {
  const Globe& sg = set.rec.g;
  if (m.params.ifcombrul != sg.ifcombrul) {
    throw Error("the model is in " + mode_name(m.params.ifcombrul) +
                ", but the set '" + set.folder + "' in " +
                mode_name(sg.ifcombrul));
  }
  std::string expected, found;
  for (int i = 1; i <= sg.npara; ++i) {
    expected += " " + std::string(trim_right(entry_label(set.rec.labels, sg, i)));
  }
  for (int i = 1; i <= m.params.npara; ++i) {
    found += " " + std::string(trim_right(entry_label(m.labels, m.params, i)));
  }
  if (expected != found) {
    throw Error("the model's entries" + found +
                " are not those of the parameter table of the set '" +
                set.folder + "':" + expected + " (in this order)");
  }
  Globe g = sg;
  g.nopt = m.params.nopt;
  g.d = m.params.d;
  g.r = m.params.r;
  g.a = m.params.a;
  for (Array1<double>* v : {&g.gd, &g.gr, &g.ga}) *v = Array1<double>(g.nopt);
  return g;
}

// A vector handed to numpy without a copy: the array owns it.
template <class T>
py::array_t<T> owned(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule free(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), free);
}

// A read-only view of memory that `owner` keeps.
template <class T>
py::array_t<T> view(const std::vector<T>& v, py::handle owner) {
  py::array_t<T> a({static_cast<py::ssize_t>(v.size())}, v.data(), owner);
  py::detail::array_proxy(a.ptr())->flags &=
      ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::array_t<double> energies(const Model& m, const DataSet& set, int threads) {
  const OneCall one;
  std::vector<double> model;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(threads);
    const Globe g = state_of(m, set);
    Log aside(nullptr);
    model = energy(*m.form, set.rec.s.ifcoul, g, aside).model;
  }
  const auto n = static_cast<py::ssize_t>(model.size());
  return owned(std::move(model), {n});
}

// Rows of the weighted residuals sqrt(w) (model - reference), one per
// point, columns d, r, a of every optimised entry.
py::array_t<double> jacobian(const Model& m, const DataSet& set, int threads) {
  const OneCall one;
  std::vector<double> rows;
  py::ssize_t n = 0, columns = 0;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(threads);
    const Globe g = state_of(m, set);
    n = g.nmole;
    columns = 3 * g.nopt;
    std::vector<double> residuals(static_cast<std::size_t>(n));
    rows.resize(static_cast<std::size_t>(n * columns));
    residuals_and_rows(*m.form, g, residuals, rows);
  }
  return owned(std::move(rows), {n, columns});
}

std::vector<std::string> entry_labels(const Labels& labels, const Globe& g) {
  std::vector<std::string> out;
  for (int j = 1; j <= g.nopt; ++j) {
    out.emplace_back(trim_right(entry_label(labels, g, j)));
  }
  return out;
}

Model final_model(const Model& start, const Globe& g) {
  Model m = start;
  m.params.d = g.d;
  m.params.r = g.r;
  m.params.a = g.a;
  return m;
}

Loss loss_named(const std::string& name) {
  if (name == "linear") return Loss::linear;
  if (name == "huber") return Loss::huber;
  if (name == "soft_l1") return Loss::soft_l1;
  if (name == "cauchy") return Loss::cauchy;
  throw Error("unknown loss '" + name +
              "': expected linear, huber, soft_l1 or cauchy");
}

// The fit settings of the set's control file with the given changes (a
// negative number, or an empty text: the control file's).
struct FitRequest {
  std::string optimizer;  // empty: the first row
  std::string bounds;     // a ranges file; empty: the form's
  std::string loss = "linear";
  double loss_scale = 1.0;
  int starts = 1;
  std::uint64_t seed = 0;
  std::string derivatives;  // "analytic" or "numerical"
  double h = -1, step = -1, convergence = -1;
  int max_steps = -1;
  int threads = 0;
  // The least-squares priors as --prior takes them: empty, centred on the
  // start; "none", the bare objective; else a priors file.
  std::string prior;
  int max_iterations = 0;  // 0: the fit's default
};

Outcome fit(const Model& m, const DataSet& train, const FitRequest& req) {
  OneCall one;
  take_warnings();
  Outcome out;
  const Optimizer* optimizer = req.optimizer.empty()
                                   ? &optimizers().front()
                                   : find_optimizer(req.optimizer);
  if (optimizer == nullptr) {
    throw Error("unknown optimizer '" + req.optimizer + "': expected " +
                optimizer_names());
  }
  std::optional<py::error_already_set> raised;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(req.threads);
    Record& rec = out.rec;
    rec = train.rec;
    rec.g = state_of(m, train);
    rec.labels = m.labels;
    Settings& s = rec.s;
    if (find_form(s.pottype) != m.form) {
      s.pottype = fixed_width(m.form->name, 30);
    }
    s.ifenergy = false;
    if (!req.derivatives.empty()) {
      if (req.derivatives != "analytic" && req.derivatives != "numerical") {
        throw Error("unknown derivatives '" + req.derivatives +
                    "': expected analytic or numerical");
      }
      s.ifnumer = req.derivatives == "numerical";
    }
    if (req.h >= 0) s.h = req.h;
    if (req.step >= 0) s.step = req.step;
    if (req.convergence >= 0) s.conver = req.convergence;
    if (req.max_steps >= 0) s.maxstep = req.max_steps;
    Globe& g = rec.g;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    const std::vector<std::array<Bound, 3>> bounds =
        read_bounds(req.bounds, req.bounds, *m.form, g, rec.labels);
    LeastSquaresSettings ls;
    ls.loss = loss_named(req.loss);
    ls.loss_scale = req.loss_scale;
    ls.starts = req.starts;
    ls.seed = req.seed;
    ls.max_iterations = req.max_iterations;
    ls.prior = req.prior != "none";
    const bool takes_prior =
        std::find(optimizer->options.begin(), optimizer->options.end(),
                  "--prior") != optimizer->options.end();
    if (ls.prior && takes_prior && !req.prior.empty()) {
      ls.priors = read_priors(req.prior, req.prior, *m.form, g, rec.labels);
      out.inputs.push_back(req.prior);
    }
    if (!req.bounds.empty()) out.inputs.push_back(req.bounds);
    const FitSettings settings{
        s.ifnumer ? Derivatives::numerical : Derivatives::analytic,
        s.h,
        s.step,
        s.conver,
        s.maxstep,
        ls};
    // Ctrl-C: Python's handler runs when asked, between two passes.
    const auto stop = [&] {
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() == 0) return false;
      raised.emplace();
      return true;
    };
    Problem problem{*m.form, g, entry_labels(rec.labels, g), bounds, stop, {}};
    Log aside(nullptr);
    rec.fit = optimizer->fit(problem, settings, aside);
    rec.fit.optimizer = optimizer->name;
    if (!raised) {
      give_fit_warnings(problem, rec.fit, rec.labels);
      EnergyTable table = energy(*m.form, s.ifcoul, g, aside);
      rec.model = std::move(table.model);
      rec.msd = table.msd;
      rec.finished = true;
      out.model = final_model(m, g);
    }
  }
  if (raised) {
    take_warnings();
    throw *raised;
  }
  out.warnings = train.warnings;
  const std::vector<std::string> more = take_warnings();
  one.end();
  out.warnings.insert(out.warnings.end(), more.begin(), more.end());
  out.rec.warnings = out.warnings;
  raise_warnings(more);
  return out;
}

// The energy table of a model on a set, as an energy-only run makes it.
Outcome evaluate(const Model& m, const DataSet& set, int threads) {
  const OneCall one;
  Outcome out;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(threads);
    Record& rec = out.rec;
    rec = set.rec;
    rec.g = state_of(m, set);
    rec.labels = m.labels;
    if (find_form(rec.s.pottype) != m.form) {
      rec.s.pottype = fixed_width(m.form->name, 30);
    }
    rec.s.ifenergy = true;
    rec.d0 = rec.g.d;
    rec.r0 = rec.g.r;
    rec.a0 = rec.g.a;
    rec.fit.details = DescentDetails{rec.s.step, rec.s.step, 0};
    Log aside(nullptr);
    EnergyTable table = energy(*m.form, rec.s.ifcoul, rec.g, aside);
    rec.model = std::move(table.model);
    rec.msd = table.msd;
    rec.finished = true;
    out.model = m;
  }
  out.warnings = set.warnings;
  out.rec.warnings = out.warnings;
  return out;
}


// The files an outcome and the sets it was judged on were read from, as a
// run lists its inputs: no output may overwrite them.
std::vector<std::string> inputs_of(const Outcome& o,
                                   const std::vector<const DataSet*>& sets) {
  InputFiles listed;
  for (const DataSet* set : sets) {
    add_set_input_files(set->folder, listed);
    listed.add(in_directory(set->folder, set->control));
    for (const std::string& file : set->data) listed.add(file);
  }
  for (const std::string& file : o.inputs) listed.add(file);
  if (!o.model.file.empty()) listed.add(o.model.file);
  listed.drop_repeats();
  std::vector<std::string> files;
  listed.find([&](const char* name) {
    files.emplace_back(name);
    return false;
  });
  return files;
}

py::dict fit_account(const FitResult& f) {
  py::dict d;
  d["optimizer"] = f.optimizer;
  d["end"] = fit_end_name(f.end);
  d["reason"] = f.reason;
  d["updates"] = f.updates;
  d["gradient_norm"] = f.norm;
  if (const auto* ls = std::get_if<LeastSquaresDetails>(&f.details)) {
    d["names"] = ls->names;
    d["values"] = ls->values;
    d["standard_errors"] = ls->standard_errors;
    d["correlations"] = ls->correlations;
    d["condition"] = ls->condition;
    d["sigma2"] = ls->sigma2;
    d["at_bound"] = ls->at_bound;
    d["undetermined"] = ls->undetermined;
    d["rmse_before"] = ls->rmse_before;
    d["rmse_after"] = ls->rmse_after;
  }
  return d;
}

// Each own entry's d, r, a, in table order.
py::tuple model_table(const Model& m) {
  std::vector<std::string> labels;
  std::vector<double> d, r, a;
  for (int i = 1; i <= m.params.npara; ++i) {
    const int col = own_column(m.params, i);
    labels.emplace_back(trim_right(entry_label(m.labels, m.params, i)));
    d.push_back(m.params.d(i, col));
    r.push_back(m.params.r(i, col));
    a.push_back(m.params.a(i, col));
  }
  return py::make_tuple(labels, d, r, a);
}

}  // namespace
}  // namespace tarnel

PYBIND11_MODULE(_tarnel, mod) {
  using namespace tarnel;
  mod.doc() = "tarnel's C++ core; use the package tarnel";
  set_warning_stream(nullptr);
  static py::exception<Error> error_type(mod, "Error", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      PyErr_SetString(error_type.ptr(), e.what());
    }
  });

  py::class_<DataSet>(mod, "DataSet")
      .def_readonly("folder", &DataSet::folder)
      .def_readonly("warnings", &DataSet::warnings)
      .def_property_readonly("points", [](const DataSet& s) { return s.rec.g.nmole; })
      .def_property_readonly("names", [](const DataSet& s) { return static_cast<std::vector<std::string>>(s.rec.point_names); })
      .def_property_readonly("form", [](const DataSet& s) {
        return std::string(trim_right(s.rec.s.pottype));
      })
      .def_property_readonly("combination", [](const DataSet& s) { return s.rec.g.ifcombrul; })
      .def_property_readonly("curves", [](py::object self) {
        return view(self.cast<const DataSet&>().curves, self);
      })
      .def_property_readonly("reference", [](py::object self) {
        return view(self.cast<const DataSet&>().rec.e_read, self);
      })
      .def_property_readonly("coulomb", [](py::object self) {
        return view(self.cast<const DataSet&>().rec.g.eq.all(), self);
      })
      .def_property_readonly("target", [](py::object self) {
        return view(self.cast<const DataSet&>().rec.g.e.all(), self);
      })
      .def_property_readonly("weights", [](py::object self) {
        return view(self.cast<const DataSet&>().rec.g.w.all(), self);
      })
      .def_property_readonly("separations", [](py::object self) {
        return view(self.cast<const DataSet&>().rec.separations, self);
      })
      .def("model", &set_model)
      .def("subset", [](const DataSet& s, const std::vector<bool>& take) {
        if (take.size() != static_cast<std::size_t>(s.rec.g.nmole)) {
          throw Error("a subset needs one flag per point (" +
                      std::to_string(s.rec.g.nmole) + "), found " +
                      std::to_string(take.size()));
        }
        DataSet out = s;
        Record& rec = out.rec;
        rec.g = training_points(s.rec.g, take);
        auto keep = [&](auto& v) {
          std::decay_t<decltype(v)> kept;
          for (std::size_t k = 0; k < take.size(); ++k) {
            if (take[k]) kept.push_back(v[k]);
          }
          v = std::move(kept);
        };
        keep(rec.e_read);
        keep(rec.point_names);
        keep(rec.signatures);
        keep(rec.separations);
        keep(out.curves);
        return out;
      });

  py::class_<Model>(mod, "Model")
      .def(py::init(&make_model), py::arg("form"), py::arg("combination"),
           py::arg("table"), py::arg("is_path"), py::arg("shown"))
      .def_property_readonly("form", [](const Model& m) { return std::string(m.form->name); })
      .def_property_readonly("combination", [](const Model& m) { return m.params.ifcombrul; })
      .def_property_readonly("nopt", [](const Model& m) { return m.params.nopt; })
      .def("table", &model_table)
      .def("energies", &energies, py::arg("set"), py::arg("threads") = 0)
      .def("jacobian", &jacobian, py::arg("set"), py::arg("threads") = 0)
      .def("evaluate", &evaluate, py::arg("set"), py::arg("threads") = 0);

  py::class_<FitRequest>(mod, "FitRequest")
      .def(py::init<>())
      .def_readwrite("optimizer", &FitRequest::optimizer)
      .def_readwrite("bounds", &FitRequest::bounds)
      .def_readwrite("loss", &FitRequest::loss)
      .def_readwrite("loss_scale", &FitRequest::loss_scale)
      .def_readwrite("starts", &FitRequest::starts)
      .def_readwrite("seed", &FitRequest::seed)
      .def_readwrite("derivatives", &FitRequest::derivatives)
      .def_readwrite("h", &FitRequest::h)
      .def_readwrite("step", &FitRequest::step)
      .def_readwrite("convergence", &FitRequest::convergence)
      .def_readwrite("max_steps", &FitRequest::max_steps)
      .def_readwrite("threads", &FitRequest::threads)
      .def_readwrite("prior", &FitRequest::prior)
      .def_readwrite("max_iterations", &FitRequest::max_iterations);

  py::class_<Outcome>(mod, "Outcome")
      .def_readonly("model", &Outcome::model)
      .def_readonly("warnings", &Outcome::warnings)
      .def_property_readonly("fit", [](const Outcome& o) { return fit_account(o.rec.fit); })
      .def_property_readonly("energies", [](py::object self) {
        return view(self.cast<const Outcome&>().rec.model, self);
      })
      .def_property_readonly("mean_square_deviation", [](const Outcome& o) { return o.rec.msd; })
      .def("results_json", [](const Outcome& o) {
        const OneCall one;
        return results_json(o.rec, 0, "");
      })
      .def("parameter_table", [](const Outcome& o) {
        const OneCall one;
        return parameter_table(o.rec);
      })
      .def("csv_table", [](const Outcome& o) {
        const OneCall one;
        return csv_table(o.rec);
      })
      .def("plot", [](const Outcome& o, bool totals) {
        const OneCall one;
        return plot_file(o.rec, {totals, "linear", 1.0});
      })
      .def("openmm", [](const Outcome& o, bool coulomb) {
        const OneCall one;
        return openmm_file(o.rec, {0, coulomb, ""});
      })
      .def("lammps", [](const Outcome& o, double cutoff, bool coulomb,
                        const std::string& table_name) {
        const OneCall one;
        const LammpsFiles files =
            lammps_file(o.rec, {cutoff, coulomb, table_name});
        if (!files.refusal.empty()) throw Error(files.refusal);
        return py::make_tuple(files.input, files.table, files.data);
      });

  mod.def("read_set", &read_set, py::arg("folder"), py::arg("control") = "input",
          py::arg("data") = std::vector<std::string>{},
          py::arg("keys") = std::vector<std::string>{"", "", ""},
          py::arg("threads") = 0);
  mod.def("fit", &fit, py::arg("model"), py::arg("train"), py::arg("request"));
  mod.def("write_output", [](const std::string& path, const std::string& contents,
                             const std::vector<std::string>& inputs) {
    const OneCall one;
    write_output_file(path, contents, inputs);
  });
  mod.def("inputs", [](const Outcome& o, const std::vector<const DataSet*>& sets) {
    const OneCall one;
    return inputs_of(o, sets);
  });
  mod.def("optimizers", [] {
    std::vector<std::string> names;
    for (const Optimizer& o : optimizers()) names.emplace_back(o.name);
    return names;
  });
}
