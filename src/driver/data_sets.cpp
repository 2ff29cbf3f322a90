#include "driver/data_sets.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/freeformat.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/control.h"
#include "driver/data_points.h"
#include "fitting/folds.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Reads a control file aside: nothing of it goes to the log.
void read_control_aside(const std::string& path, const std::string& shown,
                        Globe& g, Settings& s) {
  TextFile input = TextFile::open(path, shown);
  Log aside(nullptr);
  read_control(input, aside, g, s);
  check_control(g, s, false, shown);
}

std::string mode_name(bool ifcombrul) {
  return ifcombrul ? "combination-rule mode" : "pair mode";
}

// Reads the points of one set directory into `into`, with the form and
// parameter table of `into`; returns its number of points and its first
// line.
std::pair<int, int> read_directory(const SetSource& src, Record& into,
                                   Progress* progress, PairUse& use) {
  if (src.extxyz) {
    ExtxyzSettings x = *src.extxyz;
    x.need_charges = into.s.ifcoul;
    Log aside(nullptr);
    const int n = read_extxyz_points({{src.directory, src.name}}, x, into.s,
                                     1, 0, 0, into, aside, progress, use);
    return {n, 1};
  }
  const std::string& dir = src.directory;
  auto shown = [&](const char* name) { return in_directory(src.name, name); };
  Globe tg;
  Settings ts;
  read_control_aside(in_directory(dir, "input"), shown("input"), tg, ts);
  ts.types = into.s.types;  // --types holds for every set
  const Layout layout = layout_name(ts) == "xyz" ? Layout::xyz : Layout::mol;
  TextFile qm = TextFile::open(in_directory(dir, "QM.txt"), shown("QM.txt"));
  ListFiles lists{
      TextFile::open(in_directory(dir, "molfile.txt"), shown("molfile.txt")),
      std::nullopt,
      {},
      {},
      {}};
  if (layout == Layout::xyz) {
    lists.molfile1 = TextFile::open(in_directory(dir, "molfile1.txt"),
                                    shown("molfile1.txt"));
  }
  skip_to_first_point(tg.ninitial, layout, qm, lists);
  const int before = static_cast<int>(into.g.e.all().size());
  Log aside(nullptr);
  read_data_points(ts, layout, tg.nmole, tg.numcord, into, qm, lists, aside,
                   progress, use, dir);
  for (const std::string& name : lists.atom_names) {
    bool seen = false;
    for (const std::string& n : into.atom_names) seen = seen || n == name;
    if (!seen) into.atom_names.push_back(name);
  }
  into.signatures.insert(into.signatures.end(), lists.signatures.begin(),
                         lists.signatures.end());
  into.separations.insert(into.separations.end(), lists.separations.begin(),
                          lists.separations.end());
  return {static_cast<int>(into.g.e.all().size()) - before, tg.ninitial};
}

struct Figures {
  double rmse = 0, mae = 0, max_abs = 0, weighted = 0;
  int n = 0;
};

// Over the points k with take(k): root-mean-square, mean absolute and
// largest absolute residual, and the sum of weights times squares.
template <class Take, class Residual, class Weight>
Figures figures(int points, Take take, Residual residual, Weight weight) {
  Figures f;
  double sq = 0, ab = 0;
  for (int k = 0; k < points; ++k) {
    if (!take(k)) continue;
    const double r = residual(k);
    sq += r * r;
    ab += std::fabs(r);
    f.weighted += weight(k) * (r * r);
    f.max_abs = std::max(f.max_abs, std::fabs(r));
    ++f.n;
  }
  if (f.n > 0) {
    f.rmse = std::sqrt(sq / static_cast<double>(f.n));
    f.mae = ab / static_cast<double>(f.n);
  }
  return f;
}

// Each training point's weight in a fit on the points with take(k): its
// Gaussian weight times its set's weight over the set's points taken,
// times the main set's points taken. Unchanged with one set of weight 1.
template <class Take>
void scale_weights(Record& rec, Globe& g, Take take) {
  DataSets& ds = rec.sets;
  const std::size_t n = ds.point_set.size();
  std::vector<int> count(ds.figures.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    if (take(k)) ++count[static_cast<std::size_t>(ds.point_set[k])];
  }
  int reference = count[0];
  if (reference == 0) {
    for (int c : count) reference += c;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const int s = ds.point_set[k];
    const int kk = static_cast<int>(k) + 1;
    if (!take(k)) {
      g.w(kk) = 0.0;
      continue;
    }
    const double weight = ds.figures[static_cast<std::size_t>(s)].weight;
    const double m = (weight * static_cast<double>(reference)) /
                     static_cast<double>(count[static_cast<std::size_t>(s)]);
    g.w(kk) = ds.gauss[k] * m;
  }
}

}  // namespace

void check_set_sources(const std::vector<SetSource>& sources,
                       const std::string& control,
                       const std::string& control_name) {
  for (const SetSource& src : sources) {
    if (src.extxyz) continue;  // read with the main control file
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

void add_set_input_files(const std::string& directory, InputFiles& files) {
  for (const char* name :
       {"input", "QM.txt", "molfile.txt", "molfile1.txt", "parameter.txt"}) {
    files.add(in_directory(directory, name));
  }
  files.add_listed(directory, "molfile.txt");
  files.add_listed(directory, "molfile1.txt");
}

std::vector<Record> read_other_sets(Record& rec,
                                    const std::vector<SetSource>& sources,
                                    Progress* progress) {
  DataSets& ds = rec.sets;
  Globe& g = rec.g;
  const int main_points = static_cast<int>(g.e.all().size());
  ds.point_set.assign(static_cast<std::size_t>(main_points), 0);
  ds.point_line.clear();
  for (int k = 1; k <= main_points; ++k) {
    ds.point_line.push_back(g.ninitial + k - 1);
  }
  ds.figures.resize(1 + sources.size());
  ds.figures[0].points = main_points;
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
    SetFigures& fig = ds.figures[s + 1];
    fig.directory = src.name;
    fig.validate = src.validate;
    fig.weight = src.weight;
    if (src.validate) {
      Record v;
      v.s = rec.s;
      v.labels = rec.labels;
      v.g.npara = g.npara;
      v.g.nopt = g.nopt;
      v.g.ifcombrul = g.ifcombrul;
      PairUse use;
      const auto [n, first] = read_directory(src, v, progress, use);
      warn_names(src, use);
      v.g.nmole = n;
      v.g.ninitial = first;
      fig.points = n;
      validation.push_back(std::move(v));
      continue;
    }
    trained = true;
    PairUse use;
    const auto [n, first] = read_directory(src, rec, progress, use);
    warn_names(src, use);
    fig.points = n;
    for (int k = 0; k < n; ++k) {
      ds.point_set.push_back(static_cast<int>(s + 1));
      ds.point_line.push_back(first + k);
    }
  }
  g.nmole = static_cast<int>(g.e.all().size());
  ds.gauss = g.w.all();
  // Without other training sets the weights are left as read.
  if (trained) scale_weights(rec, g, [](std::size_t) { return true; });
  return validation;
}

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
    fig.objective = f.n ? f.weighted * fig.weight / f.n : 0.0;
  }
  std::size_t v = 0;
  for (std::size_t s = 0; s < ds.figures.size(); ++s) {
    SetFigures& fig = ds.figures[s];
    if (!fig.validate) continue;
    Record& vr = validation[v++];
    Globe& vg = vr.g;
    vg.d = g.d;
    vg.r = g.r;
    vg.a = g.a;
    std::vector<double> model(static_cast<std::size_t>(vg.nmole));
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
                           vr.separations[i]});
    }
  }
}

void check_fold_count(int k, const Record& rec) {
  const int groups = group_count(
      point_groups(rec.signatures, rec.separations, rec.sets.point_set));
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
  const std::vector<int> groups =
      point_groups(rec.signatures, rec.separations, ds.point_set);
  const std::vector<int> fold = point_folds(groups, k);
  cv.k = k;
  cv.groups = group_count(groups);
  cv.point_fold = fold;
  cv.folds.assign(static_cast<std::size_t>(k), FoldFigures{});
  for (int gr = 0; gr < cv.groups; ++gr) {
    cv.folds[static_cast<std::size_t>(gr % k)].groups.push_back(gr);
  }
  const Form& form = problem.form;
  const int n = static_cast<int>(fold.size());
  std::size_t fitted = 0;
  for (int f = 0; f < k; ++f) {
    if (problem.stop && problem.stop()) {
      cv.interrupted = true;
      break;
    }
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
    if (result.end == FitEnd::interrupted) {
      cv.interrupted = true;
      break;
    }
    fg.d = points.d;
    fg.r = points.r;
    fg.a = points.a;
    std::vector<double> model(static_cast<std::size_t>(n));
    for_each_point(n, [&](int p) {
      model[static_cast<std::size_t>(p - 1)] = model_energy(form, p, fg);
    });
    auto residual = [&](int p) { return model[p] - fg.e(p + 1); };
    auto none = [](int) { return 0.0; };
    const Figures train = figures(
        n, [&](int p) { return fold[p] != f; }, residual, none);
    const Figures held = figures(
        n, [&](int p) { return fold[p] == f; }, residual, none);
    FoldFigures& ff = cv.folds[static_cast<std::size_t>(f)];
    ff.train_points = train.n;
    ff.held_points = held.n;
    ff.train_rmse = train.rmse;
    ff.train_mae = train.mae;
    ff.held_rmse = held.rmse;
    ff.held_mae = held.mae;
    ff.updates = result.updates;
    ff.reason = result.reason;
    for (int j = 1; j <= fg.nopt; ++j) {
      const int c = fg.ifcombrul ? j : 1;
      ff.values.push_back(fg.d(j, c));
      ff.values.push_back(fg.r(j, c));
      ff.values.push_back(fg.a(j, c));
    }
    ++fitted;
  }
  if (cv.interrupted) {
    // The curves of the folds not fitted stay in point_fold.
    cv.folds.resize(fitted);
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
    sd = std::sqrt(sq / (k - 1));
  };
  spread(&FoldFigures::held_rmse, cv.mean_rmse, cv.sd_rmse);
  spread(&FoldFigures::held_mae, cv.mean_mae, cv.sd_mae);
}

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
