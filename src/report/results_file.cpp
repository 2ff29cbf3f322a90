/*
 * Turns the record of one run into a JSON text. results_json builds a tree section by section, and
 * flags in the record decide which sections appear, so a run that stopped early still gives a file
 * with its status, error, warnings and notes. Two objects travel through the section builders:
 * Numbers, which converts floating-point values and remembers whether one was not finite, and
 * Spliced, which holds the long arrays as text outside the tree. The notes are therefore written
 * after the other sections, and the final dump puts the arrays in place of their markers.
 * fit_settings_json gives the fit's settings alone, on one line.
 */
#include "report/results_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/error.h"
#include "core/number_format.h"
#include "core/utf8_text.h"
#include "core/version.h"
#include "core/warnings.h"
#include "geometry/curves.h"
#include "potentials/batch_exp.h"
#include "fitting/losses.h"
#include "fitting/priors.h"
#include "potentials/function.h"
#include "report/curve_errors.h"
#include "report/pair_entries.h"
#include "report/sets_json.h"

namespace tarnel {

namespace {

using Json = nlohmann::ordered_json;

// Numbers as JSON values; a non-finite one becomes null, and the file says
// so in its notes.
class Numbers {
 public:
  // JSON has no infinity or NaN. The library would also write null for such a double, but only a
  // value that passes through here sets the flag, so a figure put into the tree directly would
  // become null without the note that explains it.
  Json operator()(double v) {
    if (std::isfinite(v)) return v;
    non_finite_ = true;
    return nullptr;
  }
  bool non_finite() const { return non_finite_; }

 private:
  // Once set it stays set for the life of the object, so one Numbers covers a whole file.
  bool non_finite_ = false;
};

// Covers the settings of the run as a whole; what the fit itself used is in fit_settings.
Json settings(const Record& rec, Numbers& num) {
  const Globe& g = rec.g;
  const Settings& s = rec.s;
  Json j;
  j["potential_type"] = std::string(trim_right(s.pottype));
  j["first_data_point"] = g.ninitial;
  j["last_data_point"] = g.nfinal;
  j["data_points"] = g.nmole;
  j["max_coordinates"] = g.numcord;
  j["input_file_type"] = std::string(trim_right(s.filetype));
  j["combination_rules"] = g.ifcombrul;
  j["energy_only"] = s.ifenergy;
  j["coulomb"] = s.ifcoul;
  j["numerical_derivatives"] = s.ifnumer;
  j["numerical_step"] = num(s.h);
  j["weighted"] = s.ifweight;
  j["gauss_sigma"] = num(s.gauss[0]);
  // The factor has no meaning in an unweighted run, so it becomes null there while the key stays.
  j["gauss_weight_factor"] = s.ifweight ? num(s.gauss[1]) : Json(nullptr);
  j["step"] = num(s.step);
  j["max_steps"] = s.maxstep;
  j["convergence_limit"] = num(s.conver);
  // These two counts are written only once the parameters have been read; before that the keys are
  // absent.
  if (rec.parameters_read) {
    j["parameter_sets"] = g.npara;
    j["optimized_sets"] = g.nopt;
  }
  return j;
}

// The settings the fit used (see fitting/fit_record.h): which objective
// and search produced the numbers of the file, and the command line that
// repeats the run.
Json fit_settings(const FitRecord& r, Numbers& num) {
  // Makes "not given" a null, distinct from a text, for the options that may be left out.
  auto text_or_null = [](const std::string& s) {
    return s.empty() ? Json(nullptr) : Json(s);
  };
  Json j;
  j["started_in"] = text_or_null(r.started_in);
  j["command_line"] = r.command_line;
  j["directory"] = r.directory;
  j["control_file"] = r.control;
  j["fit"] = r.fit;
  j["optimizer"] = r.fit ? Json(r.optimizer) : Json(nullptr);
  j["derivatives"] = r.how == Derivatives::numerical ? "numerical" : "analytic";
  j["numerical_step"] =
      r.how == Derivatives::numerical ? num(r.h) : Json(nullptr);
  // The optimiser's name decides the keys that follow: least squares has starts and a seed, the
  // other optimisers a step and a convergence limit. Both branches write an objective with the
  // same three keys, so a reader can look for loss, loss_scale and prior without asking which
  // optimiser ran.
  const bool ls = r.optimizer == "least-squares";
  if (ls) {
    // Stays null in a least-squares fit without a prior, so the key is present either way.
    Json priors = nullptr;
    if (r.prior) {
      priors = {{"file", text_or_null(r.prior_file)},
                {"parameters", r.prior_names}};
      // Centres and widths are parallel to the parameter names above: entry k of each list belongs
      // to name k.
      Json centres = Json::array(), widths = Json::array();
      for (double v : r.prior_centres) centres.push_back(num(v));
      for (double v : r.prior_widths) widths.push_back(num(v));
      priors["centres"] = std::move(centres);
      priors["widths"] = std::move(widths);
    }
    j["objective"] = {{"loss", std::string(loss_row(r.loss).name)},
                      {"loss_scale", num(r.loss_scale)},
                      {"prior", std::move(priors)}};
    j["starts"] = r.starts;
    j["seed"] = r.seed;
  } else {
    j["objective"] = {{"loss", "linear"}, {"loss_scale", nullptr},
                      {"prior", nullptr}};
    j["step"] = num(r.step);
    j["convergence_limit"] = num(r.conver);
  }
  j["iteration_limit"] = r.max_iterations;
  j["bounds_file"] = text_or_null(r.bounds_file);
  j["bootstrap"] = r.bootstrap;
  // The bootstrap uses the same seed field as the starts of the least squares; it is null when no
  // resamples were asked for.
  j["bootstrap_seed"] = r.bootstrap > 0 ? Json(r.seed) : Json(nullptr);
  j["cross_validate"] = r.cross_validate;
  j["data_files"] = r.data;
  Json sets = Json::array();
  for (const SetFile& s : r.sets) {
    // A validation set does not enter the objective, so its weight is null rather than a number
    // that could be taken for one in use.
    sets.push_back({{"set", s.name},
                    {"role", s.validate ? "validate" : "train"},
                    {"weight", s.validate ? Json(nullptr) : num(s.weight)}});
  }
  j["sets"] = std::move(sets);
  j["energy_unit"] = r.energy_unit;
  j["energy_key"] = text_or_null(r.energy_key);
  j["fragment_key"] = text_or_null(r.fragment_key);
  // Only where given, so that the files of runs without one keep their bytes.
  if (!r.type_key.empty()) j["type_key"] = r.type_key;
  j["types_file"] = text_or_null(r.types);
  j["charges_file"] = text_or_null(r.charges);
  return j;
}

// The NaN defaults are what an empty model leaves behind: they reach the file as null, with data
// point 0 and a count of 0.
struct Stats {
  double rmse = NAN, mae = NAN, max_abs = NAN, objective = NAN, r2 = NAN;
  int max_point = 0;
  int non_finite = 0;  // residuals that are infinite or NaN
};

// Takes the plain error figures from the shared error_figures and adds the two that need more: the
// weighted objective and r2. With references 1, 2, 3, model values 1, 2, 4 and weights 1, the
// squares sum to 1 and the spread about the mean 2 is 2, so r2 is 1 - 1/2 = 0.5 and the objective
// is 1 / (2 * 3), about 0.167.
Stats statistics(const Record& rec) {
  Stats st;
  const Globe& g = rec.g;
  const int n = static_cast<int>(rec.model.size());
  if (n == 0) return st;
  // The index counts from 0 as the model vector does, while g.e and g.w count from 1; the loop
  // below goes the other way with k - 1.
  const auto residual = [&](std::size_t i) {
    return rec.model[i] - g.e(static_cast<int>(i) + 1);
  };
  const ErrorFigures e = error_figures(rec.model.size(), residual);
  st.rmse = e.rmse;
  st.mae = e.mae;
  st.max_abs = e.max_abs;
  st.max_point = static_cast<int>(e.max_point);
  st.non_finite = e.non_finite;
  // Non-finite residuals are not skipped in these sums, so a single one makes the objective or r2
  // non-finite too, and null in the file.
  double sq = 0, weighted = 0, mean = 0;
  for (int k = 1; k <= n; ++k) {
    const double res = residual(static_cast<std::size_t>(k - 1));
    sq += res * res;
    weighted += g.w(k) * (res * res);
    mean += g.e(k);
  }
  mean /= n;
  double total = 0;
  for (int k = 1; k <= n; ++k) total += (g.e(k) - mean) * (g.e(k) - mean);
  st.objective = weighted / (2.0 * n);
  // The spread is 0 when the references are all equal, as with a single point; r2 is then
  // undefined and becomes NaN instead of a division by zero. A NaN spread also fails the test.
  st.r2 = total > 0 ? 1.0 - sq / total : NAN;
  return st;
}

// Arrays of a line per data point or per pass are written element by
// element and spliced into the dump of the rest: a large tree of small
// values costs memory to build and, in the library, to destroy, and a
// destructor that runs out of memory ends the program. In the tree each
// stands as a marker, found in the dump as its one exact occurrence.
class Spliced {
 public:
  // Starts a new array; elements follow with add().
  Json begin() {
    // add() writes to the newest array only, so an array must be filled completely before the next
    // begin(). The returned marker must go into the tree unchanged, or dump() will not find it.
    arrays_.emplace_back();
    return marker(arrays_.size() - 1);
  }
  // The element becomes text at once and its tree can be freed. Elements 1 and 2 give "\n1,\n2".
  // The compact dump escapes line breaks inside strings, so a raw line break in this text is
  // always a separator, which dump() relies on when it indents.
  void add(const Json& element) {
    std::string& text = arrays_.back();
    text += text.empty() ? "\n" : ",\n";
    text += element.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The dump of `j` with every marker replaced by its array. The markers
  // are found in the dump of the tree before anything is spliced in, from
  // the last one back, so that no spliced text is searched.
  std::string dump(const Json& j) const {
    // An indent of 2 puts each member on a line of its own, from which the indent of a spliced
    // array is read below.
    std::string out = j.dump(2, ' ', false, Json::error_handler_t::replace);
    std::vector<std::pair<std::size_t, std::size_t>> places;  // at, array
    for (std::size_t n = 0; n < arrays_.size(); ++n) {
      const std::string quoted = quoted_marker(n);
      const std::size_t at = out.find(quoted);
      // An array whose marker was not put into the tree is left out of the file.
      if (at == std::string::npos) continue;
      // With a second occurrence there is no telling which one stands for the array and which is a
      // text that happens to match, so writing stops rather than put data in the wrong place.
      if (out.find(quoted, at + 1) != std::string::npos) {
        throw Error(
            "cannot write the results file: a text of the input "
            "files equals one of its markers");
      }
      places.emplace_back(at, n);
    }
    // Arrays may stand in the tree in another order than they were begun. Sorted by position, they
    // can be spliced in one forward pass, with `from` marking how much of the dump has been
    // copied.
    std::sort(places.begin(), places.end());
    std::string spliced;
    std::size_t from = 0;
    for (const auto& [at, n] : places) {
      // The marker's line gives the indent of the elements.
      const std::size_t line = out.rfind('\n', at) + 1;
      std::size_t indent = 0;
      while (out[line + indent] == ' ') ++indent;
      spliced.append(out, from, at - from);
      spliced += '[';
      const std::string& text = arrays_[n];
      // For a marker on a line indented by 2, each element is indented by 4 and the closing
      // bracket by 2, as the library itself would lay them out.
      for (char c : text) {
        spliced += c;
        if (c == '\n') spliced.append(indent + 2, ' ');
      }
      // An array without elements comes out as [] on one line.
      if (!text.empty()) {
        spliced += '\n';
        spliced.append(indent, ' ');
      }
      spliced += ']';
      // Skips the marker in its quoted, escaped form, which is longer than the raw string that
      // marker() makes.
      from = at + quoted_marker(n).size();
    }
    spliced.append(out, from, std::string::npos);
    return spliced;
  }

 private:
  static Json marker(std::size_t n) {
    // The control characters make a clash with ordinary text unlikely. A hex escape takes in every
    // hex digit that follows, so the word after \x02 must not begin with a digit or a letter from
    // a to f.
    return "\x02spliced " + std::to_string(n) + "\x02";
  }
  // The marker as the dump writes it.
  static std::string quoted_marker(std::size_t n) {
    return "\"\\u0002spliced " + std::to_string(n) + "\\u0002\"";
  }
  std::vector<std::string> arrays_;
};

// A point's curve number, null for a point on no curve.
Json curve_number(const PointRow& p) {
  // Curve number 0 means no curve.
  return p.curve ? Json(p.curve) : Json(nullptr);
}

// An overload of the function that computes the figures; this one only turns them into the five
// keys that set and curve rows share.
Json error_figures(const ErrorFigures& e, Numbers& num) {
  return {{"points", e.points},
          {"rmse", num(e.rmse)},
          {"mae", num(e.mae)},
          {"max_abs_residual", num(e.max_abs)},
          {"non_finite_residuals", e.non_finite}};
}

// The errors per set and per curve, in data order; data points counted as
// the CSV counts them, the validation points after the training points.
Json errors(const RunPoints& points, Numbers& num) {
  Json sets = Json::array();
  for (const SetRow& s : points.sets) {
    Json j = {{"set", s.directory},
              {"role", s.validates ? "validate" : "train"}};
    // update() adds the shared keys after those already there, so they close each row.
    j.update(error_figures(s.errors, num));
    sets.push_back(std::move(j));
  }
  Json curves = Json::array();
  for (const CurveRow& c : points.curves) {
    // A curve names its set by index into points.sets and takes its role from it.
    const SetRow& s = points.sets[static_cast<std::size_t>(c.set)];
    Json j = {{"curve", c.number},
              {"name", c.name},
              {"set", s.directory},
              {"role", s.validates ? "validate" : "train"},
              {"first_data_point", c.first + 1},
              {"last_data_point", c.last + 1},
              {"nearest_separation", num(c.nearest)},
              {"farthest_separation", num(c.farthest)}};
    j.update(error_figures(c.errors, num));
    curves.push_back(std::move(j));
  }
  return {{"sets", std::move(sets)},
          {"curves", std::move(curves)},
          {"points_on_no_curve", points.lone_points}};
}

Json points(const Record& rec, const RunPoints& rows, Numbers& num,
            Spliced& spliced) {
  const Globe& g = rec.g;
  // Only a marker is returned; the rows themselves go to `spliced` as they are made, so memory
  // holds one point's tree at a time.
  Json list = spliced.begin();
  // The model vector sets the number of rows. The energies read and the rows of run_points are
  // indexed to the same length, so they must be at least as long.
  const int n = static_cast<int>(rec.model.size());
  for (int k = 1; k <= n; ++k) {
    const double f = rec.model[static_cast<std::size_t>(k - 1)];
    Json p;
    p["data_point"] = k;
    p["line"] = g.ninitial + k - 1;
    p["name"] = static_cast<std::size_t>(k) <= rec.point_names.size()
                    ? rec.point_names[static_cast<std::size_t>(k - 1)]
                    : "point " + std::to_string(k);
    p["reference_energy"] = num(rec.e_read[static_cast<std::size_t>(k - 1)]);
    p["coulomb_energy"] = num(g.eq(k));
    p["reference_minus_coulomb"] = num(g.e(k));
    p["model_energy"] = num(f);
    p["residual"] = num(f - g.e(k));
    p["weight"] = num(g.w(k));
    p["curve"] = curve_number(rows.rows[static_cast<std::size_t>(k - 1)]);
    p["separation"] =
        num(rows.rows[static_cast<std::size_t>(k - 1)].separation);
    // With data sets a point's line is the recorded one instead. Assigning to an existing key of
    // an ordered object keeps its place, so "line" stays second in both kinds of run.
    if (!rec.sets.point_set.empty()) {
      p["line"] = rec.sets.point_line[static_cast<std::size_t>(k - 1)];
      p["set"] = point_set_name(rec, static_cast<std::size_t>(k - 1));
    }
    spliced.add(p);
  }
  return list;
}


// Keeps length and order, with null in place of a non-finite value, so that entry k still belongs
// to parameter k.
Json numbers(const std::vector<double>& v, Numbers& num) {
  Json out = Json::array();
  for (double x : v) out.push_back(num(x));
  return out;
}

// What the least-squares fit did: every start, the cost per iteration of
// the best, and the uncertainty of its parameters.
Json least_squares(const FitResult& fit, const LeastSquaresDetails& f,
                   Numbers& num) {
  // Fields that any optimiser reports come from `fit`, those particular to least squares from `f`.
  Json j;
  j["method"] = fit.optimizer;
  j["iterations"] = fit.updates;
  j["evaluations"] = f.evaluations;
  j["jacobian_evaluations"] = f.jacobian_evaluations;
  j["reason"] = fit.reason;
  j["rmse_before"] = num(f.rmse_before);
  j["rmse_after"] = num(f.rmse_after);
  j["cost_per_iteration"] = numbers(f.costs, num);
  j["best_start"] = f.best_start;
  j["starts_at_best"] = f.starts_at_best;
  Json starts = Json::array();
  for (const StartReport& s : f.starts) {
    starts.push_back({{"start", numbers(s.start, num)},
                      {"end", numbers(s.end, num)},
                      {"objective_before", num(s.objective_before)},
                      {"objective_after", num(s.objective_after)},
                      {"iterations", s.iterations},
                      {"reason", s.reason},
                      {"finite", s.finite}});
  }
  j["starts"] = std::move(starts);
  j["parameters"] = f.names;
  j["values"] = numbers(f.values, num);
  j["standard_errors"] = numbers(f.standard_errors, num);
  Json rows = Json::array();
  const std::size_t m = f.names.size();
  // The correlations are stored flat, row after row: for two parameters 1, 0.3, 0.3, 1 becomes
  // [[1, 0.3], [0.3, 1]]. The size test sits in the loop condition, so a matrix that is missing or
  // of another size gives an empty list and nothing is read beyond its end.
  for (std::size_t i = 0; i < m && f.correlations.size() == m * m; ++i) {
    rows.push_back(
        numbers(std::vector<double>(
                    f.correlations.begin() + static_cast<long>(i * m),
                    f.correlations.begin() + static_cast<long>((i + 1) * m)),
                num));
  }
  j["correlations"] = std::move(rows);
  j["sigma2"] = num(f.sigma2);
  j["condition_number"] = num(f.condition);
  j["at_bound"] = f.at_bound;
  j["beyond_bound"] = f.beyond_bound;
  j["undetermined"] = f.undetermined;
  j["covariance"] = f.covariance;
  j["max_iterations"] = f.max_iterations;
  j["projected_gradient"] = num(f.projected_gradient);
  j["optimality_tolerance"] = num(f.tolerance);
  j["data_objective"] = num(f.data_objective);
  if (f.prior) {
    // The share is the prior's part of the whole objective: 0.5 from the prior and 1.5 from the
    // data give 0.25. If both are 0 the quotient is NaN and is written as null.
    j["prior"] = {{"objective", num(f.prior_objective)},
                  {"share", num(f.prior_objective /
                                (f.data_objective + f.prior_objective))},
                  {"centres", numbers(f.prior_centres, num)},
                  {"widths", numbers(f.prior_widths, num)},
                  {"form",
                   "(1/2n) (sum w r^2 + weight sum ((ln theta - ln centre) / "
                   "width)^2): widths on ln theta as a Bayesian prior for "
                   "data of residual variance weight"},
                  {"weight", num(f.prior_weight)},
                  {"first_fit_sigma2", num(f.prior_sigma2)},
                  {"weight_floor", num(f.prior_floor)},
                  {"guard_widths", num(kPriorGuard)},
                  {"shares", numbers(f.prior_shares, num)},
                  {"set_by_prior", f.set_by_prior},
                  {"at_guard", f.at_guard}};
  } else {
    j["prior"] = nullptr;
  }
  return j;
}

// The switch has no default, which lets a compiler point out an enumerator added later; none
// leaves the switch and reaches the last return.
const char* derivatives_name(Derivatives how) {
  switch (how) {
    case Derivatives::numerical:
      return "numerical";
    case Derivatives::analytic:
      return "analytic";
    case Derivatives::none:
      break;
  }
  return "none";
}

// The percentile intervals of the parameters over the curve resamples.
Json bootstrap(const Record& rec, Numbers& num) {
  const Bootstrap& b = rec.bootstrap;
  Json intervals = Json::array();
  for (const BootstrapInterval& i : b.intervals) {
    intervals.push_back({{"parameter", i.name},
                         {"low", num(i.low)},
                         {"median", num(i.median)},
                         {"high", num(i.high)}});
  }
  // An interrupted bootstrap reports how many resamples were asked for beside how many it has, and
  // gives an empty list of intervals, without level or rule, even if the record holds some.
  if (b.interrupted) {
    return {{"interrupted", true},
            {"resamples", b.samples},
            {"asked", b.asked},
            {"seed", b.seed},
            {"curves", b.curves},
            {"failed", b.failed},
            {"intervals", Json::array()}};
  }
  // The position in the rule counts from 0: with 101 resamples the 2.5th percentile lies at 0.025
  // * 100 = 2.5, halfway between the third and fourth sorted values. The text describes a
  // calculation made elsewhere and has to change with it.
  return {{"resamples", b.samples},
          {"seed", b.seed},
          {"curves", b.curves},
          {"failed", b.failed},
          {"level", kBootstrapLevel},
          {"rule", "whole curves drawn with replacement, as many as the "
                   "data hold, and the fit made again from the starting "
                   "parameters; low and high at the 2.5th and 97.5th "
                   "percentiles, linear between the two nearest of the "
                   "sorted values (position p (n - 1))"},
          {"intervals", std::move(intervals)}};
}

Json fit(const Record& rec, Numbers& num, Spliced& spliced) {
  const Globe& g = rec.g;
  const FitResult& f = rec.fit;
  Json j;
  j["derivatives"] = derivatives_name(f.how);
  j["updates"] = f.updates;
  j["end"] = fit_end_name(f.end);
  // Update 0 stands for no divergence, and the key is then absent. The parameter is a single char,
  // made into a string because the library would write a char as a number.
  if (f.diverged_update != 0) {
    j["diverged"] = {{"after_update", f.diverged_update},
                     {"entry", f.diverged_entry},
                     {"parameter", std::string(1, f.diverged_parameter)}};
  }
  // The optimiser's own account.
  struct {
    // A visitor with one overload per kind of details. It carries references because a local
    // struct cannot capture the variables around it. std::visit needs an overload for each
    // alternative of the variant, so an optimiser with a new details type has to be added here
    // before this compiles.
    const FitResult& f;
    Json& j;
    Numbers& num;
    void operator()(const DescentDetails& d) {
      j["initial_step"] = num(d.initial_step);
      j["final_step"] = num(d.final_step);
    }
    void operator()(const LeastSquaresDetails& d) {
      j["least_squares"] = least_squares(f, d, num);
    }
  } details{f, j, num};
  std::visit(details, f.details);
  j["gradient_norm"] = num(f.norm);
  // What gradient_norm and the passes' gradient_norm are: not the same
  // figure for the least squares.
  j["gradient_norm_is"] = kDataGradientName;
  j["passes_gradient_norm_is"] = pass_gradient_name(f);
  // Begins a new spliced array, which is possible because points() has finished its own by the
  // time results_json calls this.
  j["passes"] = spliced.begin();
  for (const PassReport& p : f.passes) {
    spliced.add({{"updates_before", p.updates},
                 {"gradient_norm", num(p.norm)},
                 {"weighted_objective", num(p.objective)}});
  }
  // The three arrays are written alike, each under its own name; the pointers avoid copying them.
  const std::pair<const char*, const Array1<double>*> gradients[] = {
      {"gd", &g.gd}, {"gr", &g.gr}, {"ga", &g.ga}};
  for (const auto& [name, v] : gradients) {
    Json values = Json::array();
    for (double x : v->all()) values.push_back(num(x));
    j[name] = std::move(values);
  }
  return j;
}

// Lists every entry with its values before and after the run; a run without a fit is listed in the
// same form.
Json parameters(const Record& rec, Numbers& num) {
  const Globe& g = rec.g;
  const int columns = entry_columns(g);
  Json list = Json::array();
  for (int i = 1; i <= g.npara; ++i) {
    for (int c = 1; c <= columns; ++c) {
      // Under combination rules only the entries with i equal to j are independent: (2,2) is a
      // parameter of its own, (1,2) is derived. Without the rules no entry is derived.
      const bool derived = g.ifcombrul && i != c;
      Json p;
      p["i"] = i;
      p["j"] = c;
      p["label"] = std::string(trim_right(rec.labels.atompair(i, c)));
      p["derived"] = derived;
      // The optimised sets are the first nopt rows. With nopt 2, row 3 is fixed, and a derived
      // entry in row 1 still counts as not optimised, since it only follows the others.
      p["optimized"] = !derived && i <= g.nopt;
      p["before"] = {{"d", num(rec.d0(i, c))},
                     {"r", num(rec.r0(i, c))},
                     {"a", num(rec.a0(i, c))}};
      p["after"] = {
          {"d", num(g.d(i, c))}, {"r", num(g.r(i, c))}, {"a", num(g.a(i, c))}};
      list.push_back(std::move(p));
    }
  }
  return list;
}


}  // namespace

// Uses a Numbers of its own and drops its flag, so a null here comes without a note.
std::string fit_settings_json(const FitRecord& record) {
  Numbers num;
  return fit_settings(record, num).dump(-1, ' ', false,
                                        Json::error_handler_t::replace);
}

std::string results_json(const Record& rec, int status,
                         const std::string& error) {
  Numbers num;
  Spliced spliced;
  Json j;
  const ExpChoice& exp = exp_choice();
  j["tool"] = {
      {"name", "tarnel"},
      {"version", kVersion},
      {"exp",
       {{"implementation", exp.implementation}, {"reason", exp.reason}}}};
  j["exit_status"] = status;
  j["error"] = error.empty() ? Json(nullptr) : Json(error);
  j["completed"] = rec.finished;
  j["interrupted"] = rec.interrupted;
  if (rec.control_read) j["settings"] = settings(rec, num);
  if (rec.fit_record.filled) {
    j["fit_settings"] = fit_settings(rec.fit_record, num);
  }
  // An interrupted run gets the same sections as a finished one, from whatever the record holds by
  // then; "completed" and "interrupted" above tell the two apart.
  if (rec.finished || rec.interrupted) {
    // Worked out once and shared by the points, the errors and the validation points, so that
    // their curve numbers and rows agree.
    const RunPoints rows = run_points(rec);
    j["data_points"] = points(rec, rows, num, spliced);
    const Stats st = statistics(rec);
    // This figure is taken from the record, unlike the others here, which statistics() computes
    // afresh from the model values.
    j["statistics"] = {{"mean_square_deviation", num(rec.msd)},
                       {"rmse", num(st.rmse)},
                       {"mae", num(st.mae)},
                       {"max_abs_residual", num(st.max_abs)},
                       {"max_abs_residual_data_point", st.max_point},
                       {"non_finite_residuals", st.non_finite},
                       {"weighted_objective", num(st.objective)},
                       {"r_squared", num(st.r2)}};
    j["errors"] = errors(rows, num);
    j["fit"] = fit(rec, num, spliced);
    if (rec.sets.used() && !rec.sets.figures.empty()) {
      j["sets"] = sets_json(rec);
      j["validation_points"] = validation_points_json(rec, rows);
      if (rec.sets.cross_validated) {
        j["cross_validation"] = cross_validation_json(rec);
      }
    }
    // A bootstrap interrupted before its first resample has 0 samples but is still reported.
    if (rec.bootstrap.samples > 0 || rec.bootstrap.interrupted) {
      j["bootstrap"] = bootstrap(rec, num);
    }
  }
  if (rec.parameters_read) j["parameters"] = parameters(rec, num);
  Json given = Json::array();
  // The list of severities may be shorter than the list of warnings; a text without one counts as
  // a plain warning.
  for (std::size_t n = 0; n < rec.warnings.size(); ++n) {
    const Severity severity = n < rec.warning_severities.size()
                                  ? rec.warning_severities[n]
                                  : Severity::warning;
    given.push_back(
        {{"severity", severity_name(severity)}, {"text", rec.warnings[n]}});
  }
  j["warnings"] = std::move(given);
  Json notes = Json::array();
  notes.push_back(
      "energies in kJ/mol, distances in angstrom; residual = model_energy - "
      "reference_minus_coulomb");
  notes.push_back(
      "mean_square_deviation is delta(1) of the log; weighted_objective is "
      "(1/(2 n)) sum w residual^2, the quantity the fit minimises");
  // The flag is complete only when every section has been built, so a new section that uses `num`
  // has to come before this test.
  if (num.non_finite()) {
    notes.push_back(
        "numbers that are not finite (infinity or NaN in the log) are written "
        "as null");
  }
  j["notes"] = std::move(notes);
  // Names from the input files pass through as UTF-8; bytes that are not
  // valid UTF-8 become U+FFFD, visibly.
  return spliced.dump(j) + "\n";
}

}  // namespace tarnel
