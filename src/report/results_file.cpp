#include "report/results_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "report/json.h"
#include "report/lammps.h"
#include "report/plot.h"

#ifndef TARNEL_VERSION
#define TARNEL_VERSION "unknown"
#endif

namespace tarnel {

namespace {

void write_settings(JsonWriter& j, const Record& rec) {
  const Globe& g = rec.g;
  const Settings& s = rec.s;
  j.key("settings").begin_object();
  j.key("potential_type").value(std::string(trim_right(s.pottype)));
  j.key("first_data_point").value(g.ninitial);
  j.key("last_data_point").value(g.nfinal);
  j.key("data_points").value(g.nmole);
  j.key("max_coordinates").value(g.numcord);
  j.key("input_file_type").value(std::string(trim_right(s.filetype)));
  j.key("combination_rules").value(g.ifcombrul);
  j.key("energy_only").value(s.ifenergy);
  j.key("coulomb").value(s.ifcoul);
  j.key("numerical_derivatives").value(s.ifnumer);
  j.key("numerical_step").value(g.h);
  j.key("weighted").value(s.ifweight);
  j.key("gauss_sigma").value(s.gauss[0]);
  if (s.ifweight) {
    j.key("gauss_weight_factor").value(s.gauss[1]);
  } else {
    j.key("gauss_weight_factor").null();
  }
  j.key("step").value(rec.points_read ? rec.step0 : g.step);
  j.key("max_steps").value(s.maxstep);
  j.key("convergence_limit").value(g.conver);
  if (rec.parameters_read) {
    j.key("parameter_sets").value(g.npara);
    j.key("optimized_sets").value(g.nopt);
  }
  j.end_object();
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

void write_points(JsonWriter& j, const Record& rec) {
  const Globe& g = rec.g;
  j.key("data_points").begin_array();
  const int n = static_cast<int>(rec.model.size());
  for (int k = 1; k <= n; ++k) {
    const double f = rec.model[static_cast<std::size_t>(k - 1)];
    j.begin_object();
    j.key("data_point").value(k);
    j.key("line").value(g.ninitial + k - 1);
    j.key("reference_energy")
        .value(rec.e_read[static_cast<std::size_t>(k - 1)]);
    j.key("coulomb_energy").value(g.eq(k));
    j.key("reference_minus_coulomb").value(g.e(k));
    j.key("model_energy").value(f);
    j.key("residual").value(f - g.e(k));
    j.key("weight").value(g.w(k));
    j.end_object();
  }
  j.end_array();
}

void write_fit(JsonWriter& j, const Record& rec) {
  const Globe& g = rec.g;
  const char* kind = rec.s.ifenergy  ? "none"
                     : rec.s.ifnumer ? "numerical"
                                     : "analytic";
  const char* end = rec.end == FitEnd::converged    ? "converged"
                    : rec.end == FitEnd::step_limit ? "step_limit"
                                                    : "none";
  j.key("fit").begin_object();
  j.key("derivatives").value(kind);
  j.key("updates").value(rec.nitera);
  j.key("end").value(end);
  j.key("initial_step").value(rec.step0);
  j.key("final_step").value(g.step);
  j.key("gradient_norm").value(g.delta[1]);
  j.key("passes").begin_array();
  for (const PassReport& p : rec.passes) {
    j.begin_object();
    j.key("updates_before").value(p.updates);
    j.key("gradient_norm").value(p.norm);
    j.key("weighted_objective").value(p.objective);
    j.end_object();
  }
  j.end_array();
  const std::pair<const char*, const Array1<double>*> gradients[] = {
      {"gd", &g.gd}, {"gr", &g.gr}, {"ga", &g.ga}};
  for (const auto& [name, v] : gradients) {
    j.key(name).begin_array();
    for (double x : v->all()) j.value(x);
    j.end_array();
  }
  j.end_object();
}

void write_parameters(JsonWriter& j, const Record& rec) {
  const Globe& g = rec.g;
  const int columns = entry_columns(g);
  j.key("parameters").begin_array();
  for (int i = 1; i <= g.npara; ++i) {
    for (int c = 1; c <= columns; ++c) {
      const bool derived = g.ifcombrul && i != c;
      j.begin_object();
      j.key("i").value(i);
      j.key("j").value(c);
      j.key("label").value(std::string(trim_right(rec.labels.atompair(i, c))));
      j.key("derived").value(derived);
      j.key("optimized").value(!derived && i <= g.nopt);
      j.key("before").begin_object();
      j.key("d")
          .value(rec.d0(i, c))
          .key("r")
          .value(rec.r0(i, c))
          .key("a")
          .value(rec.a0(i, c));
      j.end_object();
      j.key("after").begin_object();
      j.key("d").value(g.d(i, c)).key("r").value(g.r(i, c)).key("a").value(
          g.a(i, c));
      j.end_object();
      j.end_object();
    }
  }
  j.end_array();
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

std::string real17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.16E", v);
  return buf;
}

}  // namespace

std::string results_json(const Record& rec, int status,
                         const std::string& error) {
  JsonWriter j;
  j.begin_object();
  j.key("tool")
      .begin_object()
      .key("name")
      .value("tarnel")
      .key("version")
      .value(TARNEL_VERSION)
      .end_object();
  j.key("exit_status").value(status);
  if (error.empty()) {
    j.key("error").null();
  } else {
    j.key("error").value(error);
  }
  j.key("completed").value(rec.finished);
  if (rec.control_read) write_settings(j, rec);
  if (rec.finished) {
    write_points(j, rec);
    const Stats st = statistics(rec);
    j.key("statistics").begin_object();
    j.key("mean_square_deviation").value(rec.g.delta[0]);
    j.key("rmse").value(st.rmse);
    j.key("mae").value(st.mae);
    j.key("max_abs_residual").value(st.max_abs);
    j.key("max_abs_residual_data_point").value(st.max_point);
    j.key("weighted_objective").value(st.objective);
    j.key("r_squared").value(st.r2);
    j.end_object();
    write_fit(j, rec);
  }
  if (rec.parameters_read) write_parameters(j, rec);
  j.key("notes").begin_array();
  j.value(
      "energies in kJ/mol, distances in angstrom; residual = model_energy - "
      "reference_minus_coulomb");
  j.value(
      "mean_square_deviation is delta(1) of the log; weighted_objective is "
      "(1/(2 n)) sum w residual^2, the quantity the fit minimises");
  if (j.wrote_non_finite())
    j.value(
        "numbers that are not finite (infinity or NaN in the log) are written "
        "as null");
  j.end_array();
  j.end_object();
  return j.str();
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
    out += label_value(label) + " " + real17(g.d(i, c)) + " " +
           real17(g.r(i, c)) + " " + real17(g.a(i, c)) + "\n";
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
  for (const PassReport& p : rec.passes) {
    d.norm.push_back(p.norm);
    d.objective.push_back(p.objective);
  }
  d.growth_every = s.maxstep / 10;
  return plot_svg(d);
}

std::string lammps_file(const Record& rec, double cutoff) {
  const Globe& g = rec.g;
  std::vector<std::string> labels, types;
  for (int i = 1; i <= g.npara; ++i) {
    labels.emplace_back(trim_right(entry_label(rec.labels, g, i)));
  }
  types = g.ifcombrul ? labels : rec.atom_names;
  return lammps_text(lammps_export(rec.s.pottype, g, labels, types), cutoff,
                     rec.s.pottype, g.ifcombrul);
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
