#include "report/results_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/number_format.h"
#include "core/version.h"
#include "potentials/function.h"
#include "report/lammps.h"
#include "report/plot.h"

namespace tarnel {

namespace {

using Json = nlohmann::ordered_json;

// Numbers as JSON values; a non-finite one becomes null, and the file says
// so in its notes.
class Numbers {
 public:
  Json operator()(double v) {
    if (std::isfinite(v)) return v;
    non_finite_ = true;
    return nullptr;
  }
  bool non_finite() const { return non_finite_; }

 private:
  bool non_finite_ = false;
};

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
  j["gauss_weight_factor"] = s.ifweight ? num(s.gauss[1]) : Json(nullptr);
  j["step"] = num(s.step);
  j["max_steps"] = s.maxstep;
  j["convergence_limit"] = num(s.conver);
  if (rec.parameters_read) {
    j["parameter_sets"] = g.npara;
    j["optimized_sets"] = g.nopt;
  }
  return j;
}

struct Stats {
  double rmse = NAN, mae = NAN, max_abs = NAN, objective = NAN, r2 = NAN;
  int max_point = 0;
};

Stats statistics(const Record& rec) {
  Stats st;
  const Globe& g = rec.g;
  const int n = static_cast<int>(rec.model.size());
  if (n == 0) return st;
  double sq = 0, abs_sum = 0, weighted = 0, mean = 0;
  st.max_abs = -1;
  for (int k = 1; k <= n; ++k) {
    const double res = rec.model[static_cast<std::size_t>(k - 1)] - g.e(k);
    sq += res * res;
    abs_sum += std::fabs(res);
    weighted += g.w(k) * (res * res);
    mean += g.e(k);
    if (!(std::fabs(res) <= st.max_abs)) {
      st.max_abs = std::fabs(res);
      st.max_point = k;
    }
  }
  mean /= n;
  double total = 0;
  for (int k = 1; k <= n; ++k) total += (g.e(k) - mean) * (g.e(k) - mean);
  st.rmse = std::sqrt(sq / n);
  st.mae = abs_sum / n;
  st.objective = weighted / (2.0 * n);
  st.r2 = total > 0 ? 1.0 - sq / total : NAN;
  return st;
}

Json points(const Record& rec, Numbers& num) {
  const Globe& g = rec.g;
  Json list = Json::array();
  const int n = static_cast<int>(rec.model.size());
  for (int k = 1; k <= n; ++k) {
    const double f = rec.model[static_cast<std::size_t>(k - 1)];
    Json p;
    p["data_point"] = k;
    p["line"] = g.ninitial + k - 1;
    p["reference_energy"] = num(rec.e_read[static_cast<std::size_t>(k - 1)]);
    p["coulomb_energy"] = num(g.eq(k));
    p["reference_minus_coulomb"] = num(g.e(k));
    p["model_energy"] = num(f);
    p["residual"] = num(f - g.e(k));
    p["weight"] = num(g.w(k));
    list.push_back(std::move(p));
  }
  return list;
}

const char* end_name(FitEnd end) {
  switch (end) {
    case FitEnd::converged:
      return "converged";
    case FitEnd::step_limit:
      return "step_limit";
    case FitEnd::none:
      break;
  }
  return "none";
}

Json numbers(const std::vector<double>& v, Numbers& num) {
  Json out = Json::array();
  for (double x : v) out.push_back(num(x));
  return out;
}

// What the least-squares fit did: every start, the cost per iteration of
// the best, and the uncertainty of its parameters.
Json least_squares(const FitResult& f, Numbers& num) {
  Json j;
  j["method"] = f.method;
  j["iterations"] = f.updates;
  j["evaluations"] = f.evaluations;
  j["jacobian_evaluations"] = f.jacobian_evaluations;
  j["reason"] = f.reason;
  j["rmse_before"] = num(f.rmse_before);
  j["rmse_after"] = num(f.rmse_after);
  j["cost_per_iteration"] = numbers(f.costs, num);
  j["best_start"] = f.best_start;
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
  for (std::size_t i = 0; i < m && f.correlations.size() == m * m; ++i) {
    rows.push_back(numbers(
        std::vector<double>(f.correlations.begin() + static_cast<long>(i * m),
                            f.correlations.begin() +
                                static_cast<long>((i + 1) * m)),
        num));
  }
  j["correlations"] = std::move(rows);
  j["sigma2"] = num(f.sigma2);
  j["condition_number"] = num(f.condition);
  j["at_bound"] = f.at_bound;
  j["undetermined"] = f.undetermined;
  return j;
}

Json fit(const Record& rec, Numbers& num) {
  const Globe& g = rec.g;
  const FitResult& f = rec.fit;
  Json j;
  j["derivatives"] = rec.s.ifenergy  ? "none"
                     : rec.s.ifnumer && f.method == "descent" ? "numerical"
                                                              : "analytic";
  j["updates"] = f.updates;
  j["end"] = end_name(f.end);
  j["initial_step"] = num(f.initial_step);
  j["final_step"] = num(f.final_step);
  j["gradient_norm"] = num(f.norm);
  Json passes = Json::array();
  for (const PassReport& p : f.passes) {
    passes.push_back({{"updates_before", p.updates},
                      {"gradient_norm", num(p.norm)},
                      {"weighted_objective", num(p.objective)}});
  }
  j["passes"] = std::move(passes);
  const std::pair<const char*, const Array1<double>*> gradients[] = {
      {"gd", &g.gd}, {"gr", &g.gr}, {"ga", &g.ga}};
  for (const auto& [name, v] : gradients) {
    Json values = Json::array();
    for (double x : v->all()) values.push_back(num(x));
    j[name] = std::move(values);
  }
  if (f.method == "least-squares") j["least_squares"] = least_squares(f, num);
  return j;
}

Json parameters(const Record& rec, Numbers& num) {
  const Globe& g = rec.g;
  const int columns = entry_columns(g);
  Json list = Json::array();
  for (int i = 1; i <= g.npara; ++i) {
    for (int c = 1; c <= columns; ++c) {
      const bool derived = g.ifcombrul && i != c;
      Json p;
      p["i"] = i;
      p["j"] = c;
      p["label"] = std::string(trim_right(rec.labels.atompair(i, c)));
      p["derived"] = derived;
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

// A label as one free-format text value: quoted when it would not read
// back as one word.
std::string label_value(std::string_view label) {
  const std::string_view t = trim_right(label);
  bool plain = !t.empty();
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\'' || c == '"')
      plain = false;
  }
  if (plain) return std::string(t);
  std::string out = "'";
  for (char c : t) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::string results_json(const Record& rec, int status,
                         const std::string& error) {
  Numbers num;
  Json j;
  j["tool"] = {{"name", "tarnel"}, {"version", kVersion}};
  j["exit_status"] = status;
  j["error"] = error.empty() ? Json(nullptr) : Json(error);
  j["completed"] = rec.finished;
  if (rec.control_read) j["settings"] = settings(rec, num);
  if (rec.finished) {
    j["data_points"] = points(rec, num);
    const Stats st = statistics(rec);
    j["statistics"] = {{"mean_square_deviation", num(rec.msd)},
                       {"rmse", num(st.rmse)},
                       {"mae", num(st.mae)},
                       {"max_abs_residual", num(st.max_abs)},
                       {"max_abs_residual_data_point", st.max_point},
                       {"weighted_objective", num(st.objective)},
                       {"r_squared", num(st.r2)}};
    j["fit"] = fit(rec, num);
  }
  if (rec.parameters_read) j["parameters"] = parameters(rec, num);
  Json notes = Json::array();
  notes.push_back(
      "energies in kJ/mol, distances in angstrom; residual = model_energy - "
      "reference_minus_coulomb");
  notes.push_back(
      "mean_square_deviation is delta(1) of the log; weighted_objective is "
      "(1/(2 n)) sum w residual^2, the quantity the fit minimises");
  if (num.non_finite()) {
    notes.push_back(
        "numbers that are not finite (infinity or NaN in the log) are written "
        "as null");
  }
  j["notes"] = std::move(notes);
  // Names from the input files pass through as UTF-8; bytes that are not
  // valid UTF-8 become U+FFFD, visibly.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string parameter_table(const Record& rec) {
  const Globe& g = rec.g;
  std::string out = std::to_string(g.npara) + " " + std::to_string(g.nopt) +
                    "   npara nopt\n";
  for (int i = 1; i <= g.npara; ++i) {
    const int c = own_column(g, i);
    for (double v : {g.d(i, c), g.r(i, c), g.a(i, c)}) {
      if (!std::isfinite(v)) return "";
    }
    const std::string& label = entry_label(rec.labels, g, i);
    out += label_value(label) + " " + format_number17(g.d(i, c)) + " " +
           format_number17(g.r(i, c)) + " " + format_number17(g.a(i, c)) + "\n";
  }
  return out;
}

std::string plot_file(const Record& rec) {
  const Globe& g = rec.g;
  const Settings& s = rec.s;
  PlotData d;
  const std::string form(trim_right(s.pottype));
  d.title = form +
            (s.ifenergy  ? " energies"
             : s.ifnumer ? " fit, numerical derivatives"
                         : " fit, analytic derivatives") +
            (g.ifcombrul ? ", combination-rule mode, " : ", pair mode, ") +
            std::to_string(g.nmole) + " data points";
  d.model = rec.model;
  for (int k = 1; k <= static_cast<int>(rec.model.size()); ++k) {
    d.reference.push_back(g.e(k));
    if (s.ifweight) d.weight.push_back(g.w(k));
  }
  d.curve = rec.signatures;
  for (const PassReport& p : rec.fit.passes) {
    d.norm.push_back(p.norm);
    d.objective.push_back(p.objective);
  }
  d.growth_every = rec.fit.growth_every;
  return plot_svg(d);
}

std::string lammps_file(const Record& rec, double cutoff) {
  const Globe& g = rec.g;
  std::vector<std::string> labels, types;
  for (int i = 1; i <= g.npara; ++i) {
    labels.emplace_back(trim_right(entry_label(rec.labels, g, i)));
  }
  types = g.ifcombrul ? labels : rec.atom_names;
  return lammps_text(lammps_export(*find_form(rec.s.pottype), g, labels, types),
                     cutoff, g.ifcombrul);
}

void write_file_atomically(const std::string& path, const std::string& contents,
                           const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    for (const std::string& input : inputs) {
      if (fs::exists(input, ec) && fs::equivalent(path, input, ec)) {
        throw Error("refusing to write '" + path + "': it is the input file '" +
                    input + "'");
      }
    }
  }
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    throw Error("cannot write '" + path + "': " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n =
        ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw Error("cannot write '" + path + "': " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; give it the mode a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::close(fd) != 0 ||
      std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw Error("cannot write '" + path + "': " + std::strerror(err));
  }
}

}  // namespace tarnel
