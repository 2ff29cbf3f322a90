// The C++ side of the Python module: data sets, models and fits made by the
// same functions as a run of the command line, so that a fit from Python
// gives the same bits. The Python package (tarnel/__init__.py) adds the
// pandas tables; everything numeric happens here, with the GIL released,
// one call at a time (see OneCall).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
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
#include "core/number_format.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/version.h"
#include "core/warnings.h"
#include "driver/bounds_file.h"
#include "driver/control.h"
#include "driver/data_sets.h"
#include "driver/extxyz_set.h"
#include "driver/init.h"
#include "core/name_table.h"
#include "driver/options.h"
#include "sets/readers.h"
#include "driver/parameters.h"
#include "driver/prior_file.h"
#include "driver/run_inputs.h"
#include "driver/tarnel.h"
#include "fitting/error_figures.h"
#include "fitting/fit_result.h"
#include "fitting/losses.h"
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
#include "report/curve_errors.h"
#include "report/energy.h"
#include "report/run_plot.h"
#include "report/output_file.h"
#include "report/engine_exports.h"
#include "report/html_report.h"
#include "report/parameter_file.h"
#include "report/results_file.h"
#include "report/run_record.h"

namespace py = pybind11;

namespace tarnel {
namespace {

// A text argument that may be left out (None).
using Text = std::optional<std::string>;

// The points of one folder, read with its control file and parameter
// table, which decide which points there are and how their distances are
// filed.
struct DataSet {
  std::string folder;
  std::string control;  // the control file's name in the folder
  Record rec;
  std::vector<int> curves;  // per point, see geometry/curves.h
  std::vector<std::string> warnings;
  std::vector<Severity> severities;  // of each warning
  // Its extended XYZ files and keys as given (none: the five files).
  std::vector<std::string> data;
  std::string energy_key, energy_unit, fragment_key, type_key;
  std::string types, charges;  // the tables' files, as given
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

// The severities of the warnings take_warnings() last handed over.
std::vector<Severity> taken_severities;

// The thread count for one call: `n` when positive, else TARNEL_THREADS
// or every core.
class ThreadsFor {
 public:
  // The count is set for the whole library, not for this object; zero or a negative n leaves it as
  // it is. The destructor goes back to the default, not to a count set earlier, so nesting two of
  // these with positive counts would lose the outer one.
  explicit ThreadsFor(int n) : n_(n) {
    if (n_ > 0) set_thread_count(n_);
  }
  ~ThreadsFor() {
    if (n_ > 0) set_thread_count(0);
  }
  // A copy would reset the count at its own end while the original was still in use.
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
  taken_severities = severities_given();
  clear_warnings();
  return lines;
}

// Needs the GIL. PyErr_WarnEx returns nonzero when a Python filter turns the warning into an
// exception; that exception is then thrown on and the remaining lines are not raised. Stack level
// 2 names the caller of the Python function that called this module as the source.
void raise_warnings(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
}

// Turns the null of an unknown name into an Error that lists the valid ones, so callers can use
// the result unchecked.
const Form& form_named(const std::string& name) {
  const Form* form = find_form(name);
  if (form == nullptr) {
    throw Error("unknown potential form '" + name + "': expected one of " +
                form_names());
  }
  return *form;
}

// How a set is read: from a folder's control file and parameter table,
// or from the texts of both (a set of extended XYZ files alone, named by
// `name`), with the extended XYZ keys and tables of the options of those
// names (the tables as opened, and as given).
struct SetRequest {
  std::string folder, control = "input";
  std::vector<std::string> data;
  std::string energy_key, energy_unit, fragment_key, type_key;
  std::string types, types_name, charges, charges_name;
  std::optional<std::string> control_text, parameter_text, name;
  int threads = 0;
};

DataSet read_set(const SetRequest& req) {
  OneCall one;
  take_warnings();
  DataSet set;
  set.folder = req.name ? *req.name : req.folder;
  set.control = req.control_text ? "<control>" : req.control;
  set.data = req.data;
  set.energy_key = req.energy_key;
  set.energy_unit = req.energy_unit;
  set.fragment_key = req.fragment_key;
  set.type_key = req.type_key;
  set.types = req.types_name;
  set.charges = req.charges_name;
  {
    py::gil_scoped_release released;
    ThreadsFor use_threads(req.threads);
    Record& rec = set.rec;
    Globe& g = rec.g;
    Settings& s = rec.s;
    Log aside(nullptr);
    // The tables first, as the command line reads them before the run.
    std::optional<NameTable> types, charges;
    ExtxyzSettings x;
    x.energy_key = req.energy_key;
    x.energy_unit = req.energy_unit;
    x.fragment_key = req.fragment_key;
    x.type_key = req.type_key;
    if (!req.types.empty()) {
      types = NameTable::read(req.types, req.types_name, "a parameter label",
                              is_label);
      x.types = &*types;
    }
    if (!req.charges.empty()) {
      charges = NameTable::read(req.charges, req.charges_name, "a charge",
                                is_real);
      x.charges = &*charges;
    }
    // In the order of a run, through the same reader, so that the first
    // missing file is the same and the points are the run's to the bit;
    // with extended XYZ files the points come from them alone.
    SetPlace place{req.folder, req.folder, {}};
    for (const std::string& f : req.data) place.data.push_back({f, f});
    const std::unique_ptr<PointReader> reader = open_reader(place);
    TextFile parameter =
        req.parameter_text
            ? TextFile("<parameters>", *req.parameter_text)
            : TextFile::open(in_directory(req.folder, "parameter.txt"));
    TextFile input =
        req.control_text
            ? TextFile("<control>", *req.control_text)
            : TextFile::open(in_directory(req.folder, req.control));
    read_control(input, aside, g, s);
    rec.control_read = true;
    check_control(g, s, false, input.name());
    reader->open_layout(layout_name(s) == "xyz" ? Layout::xyz : Layout::mol);
    s.types = x.types;
    read_parameter_sizes(parameter, aside, g);
    read_parameter_entries(parameter, aside, g, rec.labels);
    rec.parameters_read = true;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    PairUse use;
    reader->read(control_request(g, s, x), rec.labels, g, rec, aside, use);
    s.types = nullptr;  // the map goes with the reading
    rec.kept.clear();  // a set outlives its reading
    for (const Warning& w : use.warnings(g, rec.labels)) warn(w);
    rec.points_read = true;
    set.curves = curve_ids(rec.signatures, rec.separations, rec.shapes);
  }
  set.warnings = take_warnings();
  set.severities = taken_severities;
  one.end();
  raise_warnings(set.warnings);
  return set;
}

// What `tarnel init` would find in extended XYZ files (see driver/init.h).
py::dict survey(const std::vector<std::string>& files, Text energy_key,
                Text energy_unit, Text fragment_key, Text type_key,
                Text types_given, Text types_name, Text charges_given,
                Text charges_name) {
  const std::string types = types_given.value_or("");
  const std::string charges = charges_given.value_or("");
  OneCall one;
  take_warnings();
  ExtxyzSurvey found;
  {
    py::gil_scoped_release released;
    std::optional<NameTable> type_table, charge_table;
    ExtxyzSettings x;
    x.energy_key = energy_key.value_or("");
    x.energy_unit = energy_unit.value_or("");
    x.fragment_key = fragment_key.value_or("");
    x.type_key = type_key.value_or("");
    if (!types.empty()) {
      type_table = NameTable::read(types, types_name.value_or(types),
                                   "a parameter label", is_label);
      x.types = &*type_table;
    }
    if (!charges.empty()) {
      charge_table = NameTable::read(
          charges, charges_name.value_or(charges), "a charge", is_real);
      x.charges = &*charge_table;
    }
    std::vector<DataFile> data;
    for (const std::string& f : files) data.push_back({f, f});
    found = survey_extxyz_files(data, x);
  }
  const std::vector<std::string> given = take_warnings();
  one.end();
  raise_warnings(given);
  py::dict d;
  d["points"] = found.points;
  d["charged"] = found.charged;
  d["unit_assumed"] = found.unit_assumed;
  d["parameters"] = found.parameters;
  return d;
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

// Takes the sizes, mode, labels and start values d0, r0, a0, and leaves the points behind, so the
// model stays small. As its entries are the set's own, state_of accepts it for this set.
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
    expected += ' ';
    expected += trim_right(entry_label(set.rec.labels, sg, i));
  }
  for (int i = 1; i <= m.params.npara; ++i) {
    found += ' ';
    found += trim_right(entry_label(m.labels, m.params, i));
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
  // The vector moves to the heap and the capsule deletes it when the last array using it is gone.
  // Passing the capsule as base is what keeps pybind11 from copying the data. The product of
  // `shape` must equal the vector's length. Needs the GIL.
  auto* held = new std::vector<T>(std::move(v));
  py::capsule free(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), free);
}

// A read-only view of memory that `owner` keeps.
template <class T>
py::array_t<T> view(const std::vector<T>& v, py::handle owner) {
  // With `owner` as base, the array holds a reference to it, so the memory outlives the Python
  // variable the set or outcome was in.
  py::array_t<T> a({static_cast<py::ssize_t>(v.size())}, v.data(), owner);
  // pybind11 makes an array with such a base writable; without this, an assignment in Python would
  // change the C++ record behind it.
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

// Form, mode, sizes and labels stay those of the start; only the values come from the fitted
// state.
Model final_model(const Model& start, const Globe& g) {
  Model m = start;
  m.params.d = g.d;
  m.params.r = g.r;
  m.params.a = g.a;
  return m;
}


// The fit settings of the set's control file with the given changes (a
// negative number, or an empty text: the control file's).
struct FitRequest {
  std::string optimizer;  // empty: the first row
  // A ranges file as opened, and its name as given (messages, the fit's
  // record); empty: the form's ranges.
  std::string bounds, bounds_name;
  std::string loss = "linear";
  double loss_scale = 1.0;
  std::optional<int> starts;  // none: the fit's default
  std::uint64_t seed = 0;
  std::string derivatives;  // "analytic" or "numerical"; empty: the file's
  std::optional<double> h, step, convergence;
  std::optional<int> max_steps;
  int threads = 0;
  // The least-squares priors as --prior takes them: empty, centred on the
  // start; "none", the bare objective; else a priors file (as opened, and
  // its name as given).
  std::string prior, prior_name;
  std::optional<int> max_iterations;  // none: the fit's default
  int bootstrap = 0, cross_validate = 0;  // as the options of those names
  // Per training set, the weight of its term (empty: 1 each).
  std::vector<double> weights;
};

// The fit's settings as the command line takes them, refused with its
// words: through its own option rows and the control file's check.
Options checked_options(const FitRequest& req) {
  Options o;
  auto take = [&](const char* name, const std::string& value) {
    if (auto why = set_option(o, name, value)) throw Error(*why);
  };
  take("--loss", req.loss);
  take("--loss-scale", format_number17(req.loss_scale));
  if (req.starts) take("--starts", std::to_string(*req.starts));
  take("--seed", std::to_string(req.seed));
  if (req.max_iterations) {
    take("--max-iterations", std::to_string(*req.max_iterations));
  }
  if (req.bootstrap != 0) take("--bootstrap", std::to_string(req.bootstrap));
  if (req.cross_validate != 0) {
    take("--cross-validate", std::to_string(req.cross_validate));
  }
  if (req.max_steps) {
    if (auto why = max_steps_refusal(*req.max_steps)) {
      throw Error("max_steps: " + *why);
    }
  }
  return o;
}

// Appends the points of `from` after those of rec, as a run reads a
// --train set after the main one: its distances filed by the same table
// (the model's entries, checked by state_of).
void append_set(Record& rec, const DataSet& from, const Model& m) {
  const Globe fg = state_of(m, from);
  Globe& g = rec.g;
  for (int k = 1; k <= fg.nmole; ++k) {
    g.e.push_back(fg.e(k));
    g.w.push_back(fg.w(k));
    g.eq.push_back(fg.eq(k));
    g.pairs.begin_point();
    for (const PairTable::Group& group : fg.pairs.groups(k)) {
      g.pairs.add_group(group.i, group.j, fg.pairs.distances(group));
    }
  }
  const PointSet& fs = from.rec;
  rec.e_read.insert(rec.e_read.end(), fs.e_read.begin(), fs.e_read.end());
  for (std::size_t k = 0; k < fs.point_names.size(); ++k) {
    rec.point_names.push_back(fs.point_names[k]);
  }
  rec.signatures.insert(rec.signatures.end(), fs.signatures.begin(),
                        fs.signatures.end());
  rec.separations.insert(rec.separations.end(), fs.separations.begin(),
                         fs.separations.end());
  rec.shapes.insert(rec.shapes.end(), fs.shapes.begin(), fs.shapes.end());
  for (const std::string& name : fs.atom_names) {
    if (std::find(rec.atom_names.begin(), rec.atom_names.end(), name) ==
        rec.atom_names.end()) {
      rec.atom_names.push_back(name);
    }
  }
  rec.farthest_pair = std::max(rec.farthest_pair, fs.farthest_pair);
  rec.data_files.insert(rec.data_files.end(), fs.data_files.begin(),
                        fs.data_files.end());
}

// The other sets of a fit as a run of the command line holds them: the
// training sets after the first, weighted, and the validation sets, each
// judged with the final parameters by the same functions, its points
// filed by the first training set's parameter table (the model's entries).
std::vector<Record> other_sets(Record& rec, const Model& m,
                               const std::vector<const DataSet*>& train,
                               const std::vector<double>& weights,
                               const std::vector<const DataSet*>& validate,
                               int folds) {
  std::vector<Record> validation;
  if (train.size() == 1 && validate.empty() && folds == 0) return validation;
  rec.sets.cross_validated = folds > 0;
  begin_sets(rec, train.size() - 1 + validate.size());
  rec.sets.figures[0].directory = train[0]->folder;
  rec.sets.figures[0].weight = weights[0];
  for (std::size_t i = 1; i < train.size(); ++i) {
    const DataSet& set = *train[i];
    SetFigures& fig = rec.sets.figures[i];
    fig.directory = set.folder;
    fig.weight = weights[i];
    append_set(rec, set, m);
    fig.points = set.rec.g.nmole;
    for (int k = 0; k < set.rec.g.nmole; ++k) {
      rec.sets.point_set.push_back(static_cast<int>(i));
      rec.sets.point_line.push_back(set.rec.g.ninitial + k);
    }
  }
  for (std::size_t i = 0; i < validate.size(); ++i) {
    const DataSet& set = *validate[i];
    Record v = validation_record(rec);
    static_cast<PointSet&>(v) = set.rec;
    v.g = state_of(m, set);
    add_validation_set(rec, train.size() + i, set.folder, std::move(v),
                       set.rec.g.ninitial, validation);
  }
  end_sets(rec, train.size() > 1);
  if (folds > 0) check_fold_count(folds, rec);
  return validation;
}

Outcome fit(const Model& m, const std::vector<const DataSet*>& train,
            const FitRequest& req,
            const std::vector<const DataSet*>& validate) {
  OneCall one;
  const Options asked = checked_options(req);
  if (train.empty()) throw Error("a fit needs at least one training set");
  std::vector<double> weights = req.weights;
  if (weights.empty()) weights.assign(train.size(), 1.0);
  if (weights.size() != train.size()) {
    throw Error("one weight per training set (" +
                std::to_string(train.size()) + "), found " +
                std::to_string(weights.size()));
  }
  for (double w : weights) {
    if (!(w > 0) || !std::isfinite(w)) {
      throw Error("a training set's weight must be a number above zero, "
                  "found " + format_number17(w));
    }
  }
  int points = 0;
  for (const DataSet* t : train) points += t->rec.g.nmole;
  if (points < 1) {
    throw Error("the training set holds no data point: there is nothing "
                "to fit");
  }
  const DataSet& first = *train[0];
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
    rec = first.rec;
    rec.g = state_of(m, first);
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
    if (req.h) s.h = *req.h;
    if (req.step) s.step = *req.step;
    if (req.convergence) s.conver = *req.convergence;
    if (req.max_steps) s.maxstep = *req.max_steps;
    Globe& g = rec.g;
    rec.d0 = g.d;
    rec.r0 = g.r;
    rec.a0 = g.a;
    RunInputs in;
    in.form = m.form;
    in.optimizer = optimizer;
    in.bounds = read_bounds(req.bounds, req.bounds_name, *m.form, g,
                            rec.labels);
    RunRequest run;
    run.quiet = true;
    run.optimizer = optimizer;
    run.bootstrap = req.bootstrap;
    run.cross_validate = req.cross_validate;
    LeastSquaresSettings& ls = run.ls;
    ls.loss = find_loss(asked.loss)->loss;
    ls.loss_scale = asked.loss_scale;
    ls.starts = asked.starts;
    ls.seed = asked.seed;
    ls.max_iterations = asked.max_iterations;
    ls.prior = req.prior != "none";
    in.ls = ls;
    const bool takes_prior =
        std::find(optimizer->options.begin(), optimizer->options.end(),
                  "--prior") != optimizer->options.end();
    if (ls.prior && takes_prior && !req.prior.empty()) {
      in.ls.priors =
          read_priors(req.prior, req.prior_name, *m.form, g, rec.labels);
      // A file given, not one written for a dict (named <prior>).
      if (req.prior_name == req.prior) out.inputs.push_back(req.prior);
    }
    if (!req.bounds.empty() && req.bounds_name == req.bounds) {
      out.inputs.push_back(req.bounds);
    }
    std::vector<Record> validation = other_sets(
        rec, m, train, weights, validate, req.cross_validate);
    // Ctrl-C: Python's handler runs when asked, between two passes.
    run.stop = [&] {
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() == 0) return false;
      raised.emplace();
      return true;
    };
    FitRecord& record = rec.fit_record;
    record = FitRecord{};
    record.directory = first.folder;
    record.control = first.control;
    record.bounds_file = req.bounds_name;
    record.prior_file = req.prior == "none" ? "" : req.prior_name;
    record.bootstrap = req.bootstrap;
    record.cross_validate = req.cross_validate;
    // The sets as the command line names them: the first training set's
    // files and keys, then each --train set with its weight, then each
    // --validate set.
    record.data = first.data;
    if (!first.energy_unit.empty()) record.energy_unit = first.energy_unit;
    record.energy_key = first.energy_key;
    record.fragment_key = first.fragment_key;
    record.type_key = first.type_key;
    record.types = first.types;
    record.charges = first.charges;
    for (std::size_t i = 1; i < train.size(); ++i) {
      record.sets.push_back({train[i]->folder, weights[i], false});
    }
    for (const DataSet* v : validate) {
      record.sets.push_back({v->folder, 1.0, true});
    }
    rec.control_read = rec.parameters_read = rec.points_read = true;
    Log aside(nullptr);
    fit_points(run, in, rec, validation, aside);
    if (!raised) out.model = final_model(m, g);
  }
  if (raised) {
    take_warnings();
    throw *raised;
  }
  for (const DataSet* t : train) {
    out.warnings.insert(out.warnings.end(), t->warnings.begin(),
                        t->warnings.end());
    out.rec.warning_severities.insert(out.rec.warning_severities.end(),
                                      t->severities.begin(),
                                      t->severities.end());
  }
  const std::vector<std::string> more = take_warnings();
  out.warnings.insert(out.warnings.end(), more.begin(), more.end());
  out.rec.warnings = out.warnings;
  out.rec.warning_severities.insert(out.rec.warning_severities.end(),
                                    taken_severities.begin(),
                                    taken_severities.end());
  one.end();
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
  out.rec.warning_severities = set.severities;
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
  d["gradient_norm"] = f.norm;  // kDataGradientName
  if (const auto* ls = std::get_if<LeastSquaresDetails>(&f.details)) {
    d["names"] = ls->names;
    d["values"] = ls->values;
    d["standard_errors"] = ls->standard_errors;
    d["correlations"] = ls->correlations;
    d["condition"] = ls->condition;
    d["sigma2"] = ls->sigma2;
    d["at_bound"] = ls->at_bound;
    d["beyond_bound"] = ls->beyond_bound;
    d["undetermined"] = ls->undetermined;
    d["rmse_before"] = ls->rmse_before;
    d["rmse_after"] = ls->rmse_after;
    d["evaluations"] = ls->evaluations;
    d["jacobian_evaluations"] = ls->jacobian_evaluations;
    d["projected_gradient"] = ls->projected_gradient;
    d["optimality_tolerance"] = ls->tolerance;
  }
  return d;
}

// Each own entry's d, r, a, in table order.
py::tuple model_table(const Model& m) {
  std::vector<std::string> labels;
  std::vector<double> d, r, a;
  for (int i = 1; i <= m.params.npara; ++i) {
    // The values sit in tables of two indices; own_column gives the column with the entry's own
    // values in the model's mode.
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
  mod.attr("__version__") = kVersion;
  set_warning_stream(nullptr);
  // The module is a new way in: its fits are judged in full.
  set_full_judgement(true);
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
        keep(rec.shapes);
        keep(out.curves);
        return out;
      }, "The points where `take` (one flag per point) is true.",
      py::arg("take"));

  py::class_<Model>(mod, "Model")
      .def(py::init(&make_model), py::arg("form"), py::arg("combination"),
           py::arg("table"), py::arg("is_path") = true,
           py::arg("shown") = "<parameters>")
      .def_property_readonly("form", [](const Model& m) { return std::string(m.form->name); })
      .def_property_readonly("combination", [](const Model& m) { return m.params.ifcombrul; })
      .def_property_readonly("nopt", [](const Model& m) { return m.params.nopt; })
      .def("table", &model_table)
      .def("energies", &energies, py::arg("set"), py::arg("threads") = 0)
      .def("jacobian", &jacobian, py::arg("set"), py::arg("threads") = 0)
      .def("evaluate", &evaluate, py::arg("set"), py::arg("threads") = 0);

  py::class_<Outcome>(mod, "Outcome")
      .def_readonly("model", &Outcome::model)
      .def_readonly("warnings", &Outcome::warnings)
      .def_property_readonly("fit", [](const Outcome& o) { return fit_account(o.rec.fit); })
      .def_property_readonly("energies", [](py::object self) {
        return view(self.cast<const Outcome&>().rec.model, self);
      })
      .def_property_readonly("mean_square_deviation", [](const Outcome& o) { return o.rec.msd; })
      .def_property_readonly("figures", [](const Outcome& o) {
        // The training points' error figures by the rule of every output.
        const Globe& g = o.rec.g;
        const ErrorFigures f = error_figures(o.rec.model.size(), [&](std::size_t k) {
          return o.rec.model[k] - g.e(static_cast<int>(k) + 1);
        });
        py::dict d;
        d["rmse"] = f.rmse;
        d["mae"] = f.mae;
        d["max_abs"] = f.max_abs;
        d["non_finite"] = f.non_finite;
        return d;
      })
      .def_property_readonly("validation", [](const Outcome& o) {
        // Per validation set: its name, figures and residuals (model less
        // reference minus Coulomb), as the results file gives them.
        const DataSets& ds = o.rec.sets;
        py::list sets;
        for (std::size_t i = 0; i < ds.figures.size(); ++i) {
          const SetFigures& f = ds.figures[i];
          if (!f.validate) continue;
          std::vector<double> residuals;
          for (const JudgedPoint& p : ds.judged) {
            if (p.set == static_cast<int>(i)) residuals.push_back(p.model - p.energy);
          }
          py::dict d;
          d["name"] = f.directory;
          d["rmse"] = f.rmse;
          d["mae"] = f.mae;
          d["max_abs"] = f.max_abs;
          d["residuals"] = residuals;
          sets.append(d);
        }
        return sets;
      })
      .def("results_json", [](const Outcome& o) {
        const OneCall one;
        return results_json(o.rec, 0, "");
      })
      .def("curve_table", [](const Outcome& o) {
        // The curves as the report and the CSV table give them.
        const OneCall one;
        const RunPoints points = run_points(o.rec);
        py::list rows;
        for (const CurveRow& c : points.curves) {
          rows.append(py::make_tuple(
              c.number, c.name, points.sets[static_cast<std::size_t>(c.set)].directory,
              c.last - c.first + 1, c.nearest, c.farthest, c.errors.rmse,
              c.errors.mae, c.errors.max_abs));
        }
        return rows;
      })
      .def_property_readonly("targets", [](const Outcome& o) {
        return o.rec.g.e.all();
      })
      .def("settings_json", [](const Outcome& o) {
        const OneCall one;
        return fit_settings_json(o.rec.fit_record);
      })
      .def("parameter_table", [](const Outcome& o) {
        const OneCall one;
        return parameter_table(o.rec);
      })
      .def("report", [](const Outcome& o, bool totals) {
        const OneCall one;
        return html_report(o.rec, {{totals}});
      }, py::arg("totals") = false)
      .def("csv_table", [](const Outcome& o) {
        const OneCall one;
        return csv_table(o.rec);
      })
      .def("plot", [](const Outcome& o, bool totals) {
        const OneCall one;
        return plot_file(o.rec, {totals});
      }, py::arg("totals") = false)
      .def("openmm", [](const Outcome& o, bool coulomb) {
        const OneCall one;
        return openmm_file(o.rec, {0, coulomb, ""});
      }, py::arg("coulomb") = false)
      .def("lammps", [](const Outcome& o, double cutoff, bool coulomb,
                        const std::string& table_name) {
        const OneCall one;
        const LammpsFiles files =
            lammps_file(o.rec, {cutoff, coulomb, table_name});
        if (!files.refusal.empty()) throw Error(files.refusal);
        return py::make_tuple(files.input, files.table, files.data);
      }, py::arg("cutoff") = 0.0, py::arg("coulomb") = false,
         py::arg("table_name") = "");

  // None: the option of that name not given (the command line's default).
  mod.def(
      "read_set",
      [](const std::string& folder, const std::string& control,
         const std::vector<std::string>& data, Text energy_key,
         Text energy_unit, Text fragment_key, Text type_key, Text types,
         Text types_name, Text charges, Text charges_name, Text control_text,
         Text parameter_text, Text name, int threads) {
        SetRequest req;
        req.folder = folder;
        req.control = control;
        req.data = data;
        req.energy_key = energy_key.value_or("");
        req.energy_unit = energy_unit.value_or("");
        req.fragment_key = fragment_key.value_or("");
        req.type_key = type_key.value_or("");
        req.types = types.value_or("");
        req.types_name = types_name.value_or(req.types);
        req.charges = charges.value_or("");
        req.charges_name = charges_name.value_or(req.charges);
        req.control_text = std::move(control_text);
        req.parameter_text = std::move(parameter_text);
        req.name = std::move(name);
        req.threads = threads;
        return read_set(req);
      },
      "The points of a folder's five files, or of extended XYZ files (data) "
      "with a control file and parameter table, the folder's or given as "
      "text (control_text, parameter_text; the set then named `name`).",
      py::arg("folder") = "", py::arg("control") = "input",
      py::arg("data") = std::vector<std::string>{},
      py::arg("energy_key") = py::none(), py::arg("energy_unit") = py::none(),
      py::arg("fragment_key") = py::none(), py::arg("type_key") = py::none(),
      py::arg("types") = py::none(), py::arg("types_name") = py::none(),
      py::arg("charges") = py::none(), py::arg("charges_name") = py::none(),
      py::arg("control_text") = py::none(),
      py::arg("parameter_text") = py::none(), py::arg("name") = py::none(),
      py::arg("threads") = 0);
  mod.def("survey_extxyz", &survey,
          "What tarnel init finds in extended XYZ files: points, charged, "
          "unit_assumed and its parameter table.",
          py::arg("files"), py::arg("energy_key") = py::none(),
          py::arg("energy_unit") = py::none(),
          py::arg("fragment_key") = py::none(),
          py::arg("type_key") = py::none(), py::arg("types") = py::none(),
          py::arg("types_name") = py::none(), py::arg("charges") = py::none(),
          py::arg("charges_name") = py::none());
  // The command line's fit options as keywords, None where the control
  // file's setting (or the fit's default) holds.
  mod.def(
      "fit",
      [](const Model& model, const std::vector<const DataSet*>& train,
         const std::vector<const DataSet*>& validate,
         const std::vector<double>& weights, Text optimizer, Text bounds,
         Text bounds_name, const std::string& loss, double loss_scale,
         std::optional<int> starts, std::uint64_t seed, Text derivatives,
         std::optional<double> h, std::optional<double> step,
         std::optional<int> max_steps, std::optional<double> convergence,
         int threads, Text prior, Text prior_name,
         std::optional<int> max_iterations, int bootstrap,
         int cross_validate) {
        FitRequest req;
        req.optimizer = optimizer.value_or("");
        req.bounds = bounds.value_or("");
        req.bounds_name = bounds_name.value_or(req.bounds);
        req.loss = loss;
        req.loss_scale = loss_scale;
        req.starts = starts;
        req.seed = seed;
        req.derivatives = derivatives.value_or("");
        req.h = h;
        req.step = step;
        req.max_steps = max_steps;
        req.convergence = convergence;
        req.threads = threads;
        req.prior = prior.value_or("");
        req.prior_name = prior_name.value_or(req.prior);
        req.max_iterations = max_iterations;
        req.bootstrap = bootstrap;
        req.cross_validate = cross_validate;
        req.weights = weights;
        return fit(model, train, req, validate);
      },
      py::arg("model"), py::arg("train"),
      py::arg("validate") = std::vector<const DataSet*>{},
      py::arg("weights") = std::vector<double>{},
      py::arg("optimizer") = py::none(), py::arg("bounds") = py::none(),
      py::arg("bounds_name") = py::none(),
      py::arg("loss") = "linear", py::arg("loss_scale") = 1.0,
      py::arg("starts") = py::none(), py::arg("seed") = 0,
      py::arg("derivatives") = py::none(), py::arg("h") = py::none(),
      py::arg("step") = py::none(), py::arg("max_steps") = py::none(),
      py::arg("convergence") = py::none(), py::arg("threads") = 0,
      py::arg("prior") = py::none(), py::arg("prior_name") = py::none(),
      py::arg("max_iterations") = py::none(), py::arg("bootstrap") = 0,
      py::arg("cross_validate") = 0);
  mod.def("write_output", [](const std::string& path, const std::string& contents,
                             const std::vector<std::string>& inputs) {
    const OneCall one;
    write_output_file(path, contents, inputs);
  }, "Writes `contents` to `path` as every output file is written, "
     "refusing to write over one of `inputs`.",
     py::arg("path"), py::arg("contents"),
     py::arg("inputs") = std::vector<std::string>{});
  mod.def("inputs", [](const Outcome& o, const std::vector<const DataSet*>& sets) {
    const OneCall one;
    return inputs_of(o, sets);
  }, "The files a result was made from: every set's, the model's table, "
     "the ranges and priors files.", py::arg("outcome"), py::arg("sets"));
  mod.def("common_name", &common_name,
          "The name a curve of points of these names takes.",
          py::arg("names"));
  mod.def("optimizers", [] {
    std::vector<std::string> names;
    for (const Optimizer& o : optimizers()) names.emplace_back(o.name);
    return names;
  });
}
