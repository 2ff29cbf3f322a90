/*
 * Fits and judges several data sets in one run. Training sets are appended to the main record,
 * while validation sets stay in records of their own, sharing only the form, labels and
 * parameters. check_set_sources works from the control files alone; read_other_sets then goes from
 * begin_sets through the readers to end_sets, and judge_sets needs the fitted parameters and model
 * energies. The bookkeeping in rec.sets ties this together: figures entry 0 is the main set and
 * entry s + 1 is source s, while point_set, point_line and gauss run parallel to the training
 * points. Those lists count from 0, the Globe's accessors from 1.
 */
#include "driver/data_sets.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/freeformat.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/control.h"
#include "fitting/error_figures.h"
#include "sets/readers.h"
#include "fitting/folds.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

// Folds of at most this many points are fitted side by side, one thread
// each: a fit's passes over so few points gain less from the threads than
// whole fits at once do.
constexpr int kFoldsSideBySide = 20000;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Reads a control file aside: nothing of it goes to the log.
void read_control_aside(const std::string& path, const std::string& shown,
                        Globe& g, Settings& s) {
  TextFile input = TextFile::open(path, shown);
  Log aside(nullptr);
  read_control(input, aside, g, s);
  // With check_gradient false the step limit is checked too, as for a fit.
  check_control(g, s, false, shown);
}

std::string mode_name(bool ifcombrul) {
  return ifcombrul ? "combination-rule mode" : "pair mode";
}

// Reads the points of one set into `into`, with the form and parameter
// table of `into`; returns its number of points and its first line.
std::pair<int, int> read_directory(const SetSource& src, Record& into,
                                   const SetReading& reading, PairUse& use) {
  Log aside(nullptr);
  ReadRequest request;
  request.progress = reading.progress;
  request.keep_frames = reading.keep_frames;
  SetPlace place;
  if (src.extxyz) {
    // All its frames, with the main control file.
    place.data = {{src.directory, src.name}};
    // A frames file has no control file, so the record's own settings apply, and the point range
    // and distance limit keep the request's defaults.
    request.s = &into.s;
    request.extxyz = *src.extxyz;
    const int n = open_reader(place)->read(request, into.labels, into.g, into,
                                           aside, use);
    if (n == 0) {
      throw Error("the data set " + quoted(src.name) +
                  " holds no frames; a set needs at least one data point");
    }
    return {n, 1};
  }
  place.directory = src.directory;
  place.shown = src.name;
  // Only the point range, the distance limit and the reading settings come from the set's own
  // control file. The points still go into into.g, whose form and parameters stay as they are.
  Globe tg;
  Settings ts;
  read_control_aside(in_directory(src.directory, "input"),
                     in_directory(src.name, "input"), tg, ts);
  ts.types = into.s.types;  // --types holds for every set
  const std::unique_ptr<PointReader> reader = open_reader(place);
  request.layout = layout_name(ts) == "xyz" ? Layout::xyz : Layout::mol;
  reader->open_layout(request.layout);
  // The request holds a pointer to the local ts, which must therefore outlive the read below.
  request.s = &ts;
  request.ninitial = tg.ninitial;
  request.nmole = tg.nmole;
  request.numcord = tg.numcord;
  const int n = reader->read(request, into.labels, into.g, into, aside, use);
  return {n, tg.ninitial};
}

// The weighted sum of squares is left undivided, because callers scale it differently: by set
// weight and points for training sets, by points alone for validation sets. n counts the points
// taken, not those offered.
struct Figures {
  double rmse = 0, mae = 0, max_abs = 0, weighted = 0;
  int n = 0;
};

// Over the points k with take(k): the error figures (see
// fitting/error_figures.h), and the sum of weights times squares.
template <class Take, class Residual, class Weight>
Figures figures(int points, Take take, Residual residual, Weight weight) {
  const auto at = [](std::size_t k) { return static_cast<int>(k); };
  // A negative count would turn into a huge std::size_t, so it is cut to 0 first.
  const ErrorFigures e = error_figures(
      static_cast<std::size_t>(std::max(points, 0)),
      [&](std::size_t k) { return take(at(k)); },
      [&](std::size_t k) { return residual(at(k)); });
  Figures f{e.rmse, e.mae, e.max_abs, 0.0, e.points};
  for (int k = 0; k < points; ++k) {
    if (!take(k)) continue;
    const double r = residual(k);
    f.weighted += weight(k) * (r * r);
  }
  return f;
}

// Each training point's weight in a fit on the points with take(k): its
// Gaussian weight times its set's weight over the set's points taken,
// times the main set's points taken. Unchanged with one set of weight 1.
template <class Take>
void scale_weights(Record& rec, Globe& g, Take take) {
  // Only g is written, so folds can call this side by side on one rec as long as each passes its
  // own Globe.
  DataSets& ds = rec.sets;
  const std::size_t n = ds.point_set.size();
  std::vector<int> count(ds.figures.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (take(k)) ++count[static_cast<std::size_t>(ds.point_set[k])];
  }
  // The main set's points set the scale. When none of them is taken, as in a fold that holds out
  // the whole main set, all points taken stand in; a reference of 0 would make every weight 0.
  int reference = count[0];
  if (reference == 0) {
    for (int c : count) reference += c;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const int s = ds.point_set[k];
    const int kk = static_cast<int>(k) + 1;
    if (!take(k)) {
      // A point left out keeps its place with weight 0, so point numbers stay the same in all the
      // parallel lists.
      g.w(kk) = 0.0;
      continue;
    }
    const double weight = ds.figures[static_cast<std::size_t>(s)].weight;
    // With 100 main points and a set of 50 points and weight 2, m is 2 * 100 / 50 = 4, so the
    // set's factors add up to 200, twice the main set's 100 at weight 1. The count cannot be 0
    // here, since point k itself was counted. Multiplying first makes m exactly 1 for a single set
    // of weight 1.
    const double m = (weight * static_cast<double>(reference)) /
                     static_cast<double>(count[static_cast<std::size_t>(s)]);
    // Starts from the weights saved in end_sets, not from g.w, so that scaling again for each fold
    // does not compound.
    g.w(kk) = ds.gauss[k] * m;
  }
}

}  // namespace

// Every directory is looked for before a control file is read, so a mistyped name is reported
// first. Faults in a set's own control file are thrown from here; those of the main one are not.
void check_set_sources(const std::vector<SetSource>& sources,
                       const std::string& control,
                       const std::string& control_name) {
  for (const SetSource& src : sources) {
    if (src.extxyz) continue;  // read with the main control file
    // With the error code, a path that cannot be examined gives false instead of a filesystem
    // exception, and so ends in the message below.
    std::error_code ec;
    if (!std::filesystem::is_directory(src.directory, ec)) {
      throw Error("cannot read the data set directory " + quoted(src.name) +
                  ": no such directory");
    }
  }
  Globe mg;
  Settings ms;
  try {
    read_control_aside(control, control_name, mg, ms);
  } catch (const Error&) {
    return;  // the run itself reports it, after its echo
  }
  for (const SetSource& src : sources) {
    if (src.extxyz) continue;
    Globe tg;
    Settings ts;
    const std::string shown = in_directory(src.name, "input");
    read_control_aside(in_directory(src.directory, "input"), shown, tg, ts);
    // Compares the forms that the names find, not their text, so two spellings that find the same
    // form agree.
    if (find_form(ts.pottype) != find_form(ms.pottype)) {
      throw input_error(shown, ts.pottype_line,
                        "the potential type is " +
                            quoted(std::string(trim_right(ts.pottype))) +
                            ", but the main control file " +
                            quoted(control_name) + " has " +
                            quoted(std::string(trim_right(ms.pottype))) +
                            "; every set is fitted in one form");
    }
    if (tg.ifcombrul != mg.ifcombrul) {
      throw Error(shown + ": " + mode_name(tg.ifcombrul) +
                  ", but the main control file " + quoted(control_name) +
                  " sets " + mode_name(mg.ifcombrul) +
                  "; every set is fitted in one mode");
    }
  }
}

// The layout is not known here because the control file is not read, so molfile1.txt is added for
// either layout.
void add_set_input_files(const std::string& directory, InputFiles& files) {
  for (const char* name :
       {"input", "QM.txt", "molfile.txt", "molfile1.txt", "parameter.txt"}) {
    files.add(in_directory(directory, name));
  }
  files.add_listed(directory, "molfile.txt");
  files.add_listed(directory, "molfile1.txt");
}

// Must run while rec holds the main set alone: every point present is counted as belonging to set
// 0.
void begin_sets(Record& rec, std::size_t others) {
  DataSets& ds = rec.sets;
  const Globe& g = rec.g;
  const int main_points = static_cast<int>(g.e.all().size());
  ds.point_set.assign(static_cast<std::size_t>(main_points), 0);
  ds.point_line.clear();
  for (int k = 1; k <= main_points; ++k) {
    ds.point_line.push_back(g.ninitial + k - 1);
  }
  ds.figures.resize(1 + others);
  ds.figures[0].points = main_points;
}

// Takes over what reading needs, without points or parameter values. judge_sets copies the fitted
// d, r and a in later.
Record validation_record(const Record& rec) {
  Record v;
  v.s = rec.s;
  v.labels = rec.labels;
  v.g.npara = rec.g.npara;
  v.g.nopt = rec.g.nopt;
  v.g.ifcombrul = rec.g.ifcombrul;
  return v;
}

// s is the index in figures, so the first source is 1. Records must be added in the order of their
// figures, because judge_sets pairs the two by walking both in step.
void add_validation_set(Record& rec, std::size_t s, const std::string& name,
                        Record v, int first, std::vector<Record>& validation) {
  SetFigures& fig = rec.sets.figures[s];
  fig.directory = name;
  fig.validate = true;
  v.g.nmole = static_cast<int>(v.g.e.all().size());
  v.g.ninitial = first;
  fig.points = v.g.nmole;
  validation.push_back(std::move(v));
}

void end_sets(Record& rec, bool trained) {
  Globe& g = rec.g;
  g.nmole = static_cast<int>(g.e.all().size());
  // Saved before the scaling below, as scale_weights and judge_sets both work from the unscaled
  // weights.
  rec.sets.gauss = g.w.all();
  // Without other training sets the weights are left as read.
  if (trained) scale_weights(rec, g, [](std::size_t) { return true; });
}

std::vector<Record> read_other_sets(Record& rec,
                                    const std::vector<SetSource>& sources,
                                    const SetReading& reading,
                                    PairUse* main_use) {
  DataSets& ds = rec.sets;
  begin_sets(rec, sources.size());
  std::vector<Record> validation;
  bool trained = false;
  // Each set's atom names without an entry, said for that set.
  const auto warn_names = [](const SetSource& src, const PairUse& use) {
    for (const Warning& w : use.name_warnings()) {
      warn(w.place, (src.validate ? "validation set " : "training set ") +
                        quoted(src.name) + ": " + w.text);
    }
  };
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const SetSource& src = sources[s];
    if (src.validate) {
      Record v = validation_record(rec);
      // A validation set's use is reported but never merged into main_use, which gathers only the
      // names used by training points.
      PairUse use;
      const int first = read_directory(src, v, reading, use).second;
      warn_names(src, use);
      add_validation_set(rec, s + 1, src.name, std::move(v), first,
                         validation);
      continue;
    }
    SetFigures& fig = ds.figures[s + 1];
    fig.directory = src.name;
    fig.weight = src.weight;
    trained = true;
    PairUse use;
    // Appends to rec itself, so the n entries pushed below line up with the points just added at
    // its end.
    const auto [n, first] = read_directory(src, rec, reading, use);
    warn_names(src, use);
    if (main_use != nullptr) main_use->merge(use);
    fig.points = n;
    for (int k = 0; k < n; ++k) {
      ds.point_set.push_back(static_cast<int>(s + 1));
      ds.point_line.push_back(first + k);
    }
  }
  end_sets(rec, trained);
  return validation;
}

// Needs rec.model filled for the training points and the fitted parameters in rec.g.
void judge_sets(const Form& form, Record& rec,
                std::vector<Record>& validation) {
  DataSets& ds = rec.sets;
  const Globe& g = rec.g;
  const int n = static_cast<int>(rec.model.size());
  for (std::size_t s = 0; s < ds.figures.size(); ++s) {
    SetFigures& fig = ds.figures[s];
    if (fig.validate) continue;
    const Figures f = figures(
        n, [&](int k) { return ds.point_set[k] == static_cast<int>(s); },
        [&](int k) { return rec.model[k] - g.e(k + 1); },
        [&](int k) { return ds.gauss[k]; });
    fig.rmse = f.rmse;
    fig.mae = f.mae;
    fig.max_abs = f.max_abs;
    // The set's share of the fit's weighted sum of squares, divided by the reference count of
    // scale_weights. A set without points gets 0 rather than a division by zero.
    fig.objective = f.n ? f.weighted * fig.weight / f.n : 0.0;
  }
  std::size_t v = 0;
  for (std::size_t s = 0; s < ds.figures.size(); ++s) {
    SetFigures& fig = ds.figures[s];
    if (!fig.validate) continue;
    Record& vr = validation[v++];
    Globe& vg = vr.g;
    // The validation points are evaluated with the fitted parameters, which their record has
    // lacked until now.
    vg.d = g.d;
    vg.r = g.r;
    vg.a = g.a;
    std::vector<double> model(static_cast<std::size_t>(vg.nmole));
    // Points are numbered from 1 and each writes only its own slot, so the threads need no lock.
    for_each_point(vg.nmole, [&](int k) {
      model[static_cast<std::size_t>(k - 1)] = model_energy(form, k, vg);
    });
    const Figures f = figures(
        vg.nmole, [](int) { return true; },
        [&](int k) { return model[k] - vg.e(k + 1); },
        [&](int k) { return vg.w(k + 1); });
    fig.rmse = f.rmse;
    fig.mae = f.mae;
    fig.max_abs = f.max_abs;
    fig.objective = f.n ? f.weighted / f.n : 0.0;
    for (int k = 1; k <= vg.nmole; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      ds.judged.push_back({static_cast<int>(s), vg.ninitial + k - 1,
                           vr.point_names[i], vr.e_read[i], vg.eq(k), vg.e(k),
                           model[i], vg.w(k), vr.signatures[i],
                           vr.separations[i],
                           i < vr.shapes.size() ? vr.shapes[i]
                                                : MoleculeShape{}});
      if (i < vr.frames.size()) {
        // Keeps judged_frames at the same index as judged, padding for points without frames. If
        // 30 points without frames came before, judged now has 31 entries, so the list is resized
        // to 30 and this frame lands at index 30.
        rec.judged_frames.resize(ds.judged.size() - 1);
        rec.judged_frames.push_back(vr.frames[i]);
      }
    }
    // The frames view texts the validation record holds.
    if (!vr.frames.empty()) {
      rec.kept.insert(rec.kept.end(), vr.kept.begin(), vr.kept.end());
    }
  }
}

void check_fold_count(int k, const Record& rec) {
  // Counted in curves, not points, since a curve is never split between folds. With 3 curves and k
  // = 5, two folds would hold out nothing.
  const int groups = group_count(
      point_groups(rec.signatures, rec.separations, rec.sets.point_set,
                   rec.shapes));
  if (k > groups) {
    throw Error("--cross-validate " + std::to_string(k) +
                ": the training points form only " + std::to_string(groups) +
                " curves, and a fold needs at least one");
  }
}

void cross_validate(int k, const Optimizer& optimizer,
                    const FitSettings& settings, const Problem& problem,
                    const Globe& start, Record& rec) {
  DataSets& ds = rec.sets;
  CrossValidation& cv = ds.cv;
  // The curves the fit's problem holds: whole curves go to one fold.
  const std::vector<int>& groups = problem.groups;
  const std::vector<int> fold = point_folds(groups, k);
  cv.k = k;
  cv.groups = group_count(groups);
  cv.point_fold = fold;
  cv.folds.assign(static_cast<std::size_t>(k), FoldFigures{});
  for (int gr = 0; gr < cv.groups; ++gr) {
    // Deals the curves out in turn: 7 curves over 3 folds give 0, 3, 6, then 1, 4, then 2, 5. The
    // dealing in point_folds must match, or these lists would not name the curves held out.
    cv.folds[static_cast<std::size_t>(gr % k)].groups.push_back(gr);
  }
  const Form& form = problem.form;
  const int n = static_cast<int>(fold.size());
  std::vector<std::exception_ptr> faults(static_cast<std::size_t>(k));
  // Per fold, whether its fit came to its end: one cut short by a stop, or
  // not begun, is not counted.
  std::vector<char> fitted(static_cast<std::size_t>(k), 0);
  const auto fit_fold = [&](int f) {
    if (problem.stop && problem.stop()) return;
    // Each fold starts from its own copy of the starting parameters, so no fold's result depends
    // on another's or on their order.
    Globe fg = start;
    scale_weights(rec, fg, [&](std::size_t p) { return fold[p] != f; });
    std::vector<bool> take(fold.size());
    for (std::size_t p = 0; p < fold.size(); ++p) take[p] = fold[p] != f;
    // The fit sees its training points only; the held-out ones are judged
    // with its parameters afterwards.
    Globe points = training_points(fg, take);
    Problem fold_problem{form,           points,       problem.labels,
                         problem.bounds, problem.stop, {}};
    Log aside(nullptr);
    const FitResult result = optimizer.fit(fold_problem, settings, aside);
    if (result.end == FitEnd::interrupted) return;
    // The fit leaves its parameters in points, which has the training points only. Copied to fg,
    // which still has all points, they give the held-out energies as well.
    fg.d = points.d;
    fg.r = points.r;
    fg.a = points.a;
    std::vector<double> model(static_cast<std::size_t>(n));
    for_each_point(n, [&](int p) {
      model[static_cast<std::size_t>(p - 1)] = model_energy(form, p, fg);
    });
    auto residual = [&](int p) { return model[p] - fg.e(p + 1); };
    // The weighted sum is not used for folds, so the weights are given as 0.
    auto none = [](int) { return 0.0; };
    const Figures train = figures(
        n, [&](int p) { return fold[p] != f; }, residual, none);
    const Figures held = figures(
        n, [&](int p) { return fold[p] == f; }, residual, none);
    FoldFigures& ff = cv.folds[static_cast<std::size_t>(f)];
    ff.fold = f + 1;
    ff.train_points = train.n;
    ff.held_points = held.n;
    ff.train_rmse = train.rmse;
    ff.train_mae = train.mae;
    ff.held_rmse = held.rmse;
    ff.held_mae = held.mae;
    ff.updates = result.updates;
    ff.reason = result.reason;
    for (int j = 1; j <= fg.nopt; ++j) {
      // In combination-rule mode the fitted values lie on the diagonal, (1,1), (2,2) and so on; in
      // pair mode they are in column 1. Each entry adds three values in the order d, r, a.
      const int c = fg.ifcombrul ? j : 1;
      ff.values.push_back(fg.d(j, c));
      ff.values.push_back(fg.r(j, c));
      ff.values.push_back(fg.a(j, c));
    }
    // Set last, so a fold that returned early or threw stays uncounted. The flags are chars
    // because neighbours in a std::vector<bool> share memory, and folds on different threads would
    // race.
    fitted[static_cast<std::size_t>(f)] = 1;
  };
  // Small folds side by side on the threads, each fit on its own thread;
  // large ones one after the other, each on all threads. Either way a
  // fold's fit is the same bits.
  if (n <= kFoldsSideBySide) {
    for_each_task(k, [&](int f) {
      try {
        fit_fold(f - 1);
      } catch (...) {
        faults[static_cast<std::size_t>(f - 1)] = std::current_exception();
      }
    });
    // Waits until all folds are done and throws the fault of the lowest fold, whichever thread
    // failed first.
    for (const std::exception_ptr& fault : faults) {
      if (fault) std::rethrow_exception(fault);
    }
  } else {
    for (int f = 0; f < k; ++f) fit_fold(f);
  }
  if (std::find(fitted.begin(), fitted.end(), 0) != fitted.end()) {
    // Only the folds fitted to their end stay, in fold order; the curves
    // of the others stay in point_fold.
    cv.interrupted = true;
    std::vector<FoldFigures> kept;
    for (int f = 0; f < k; ++f) {
      if (fitted[static_cast<std::size_t>(f)] != 0) {
        kept.push_back(std::move(cv.folds[static_cast<std::size_t>(f)]));
      }
    }
    cv.folds = std::move(kept);
    // Leaves the means and deviations unset; print_set_table checks interrupted before it would
    // show them.
    return;
  }
  // Mean and sample standard deviation over the folds.
  auto spread = [&](double FoldFigures::*field, double& mean, double& sd) {
    double sum = 0;
    for (const FoldFigures& ff : cv.folds) sum += ff.*field;
    mean = sum / k;
    double sq = 0;
    for (const FoldFigures& ff : cv.folds) {
      sq += (ff.*field - mean) * (ff.*field - mean);
    }
    // Held-out RMSEs of 1, 2 and 3 give mean 2, squares adding up to 2 and a deviation of sqrt(2 /
    // 2) = 1. The division needs k of at least 2.
    sd = std::sqrt(sq / (k - 1));
  };
  spread(&FoldFigures::held_rmse, cv.mean_rmse, cv.sd_rmse);
  spread(&FoldFigures::held_mae, cv.mean_mae, cv.sd_mae);
}

// Names longer than 24 characters are printed whole and push their row's columns to the right.
void print_set_table(const Record& rec, std::FILE* out) {
  const DataSets& ds = rec.sets;
  std::fprintf(out, "tarnel: %-24s %-9s %7s %12s %12s\n", "set", "role",
               "points", "RMSE", "MAE");
  for (const SetFigures& f : ds.figures) {
    std::fprintf(out, "tarnel: %-24s %-9s %7d %12.6g %12.6g\n",
                 f.directory.c_str(), f.validate ? "validate" : "train",
                 f.points, f.rmse, f.mae);
  }
  if (ds.cross_validated && ds.cv.interrupted) {
    const CrossValidation& cv = ds.cv;
    std::fprintf(out,
                 "tarnel: %d-fold cross-validation over %d curves interrupted "
                 "after %zu of %d folds: no held-out summary\n",
                 cv.k, cv.groups, cv.folds.size(), cv.k);
  } else if (ds.cross_validated) {
    const CrossValidation& cv = ds.cv;
    std::fprintf(out,
                 "tarnel: %d-fold cross-validation over %d curves: held-out "
                 "RMSE %.6g +- %.6g, MAE %.6g +- %.6g kJ/mol\n",
                 cv.k, cv.groups, cv.mean_rmse, cv.sd_rmse, cv.mean_mae,
                 cv.sd_mae);
  }
}

}  // namespace tarnel
