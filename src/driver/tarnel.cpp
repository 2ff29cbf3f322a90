#include "driver/tarnel.h"

#include <cmath>
#include <string>

#include "driver/control.h"
#include "driver/error.h"
#include "driver/freeformat.h"
#include "driver/globe.h"
#include "driver/parameters.h"
#include "fitting/descent.h"
#include "geometry/distance.h"
#include "potentials/function.h"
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

double read_energy(TextFile& qm, int k) {
  qm.begin();
  const double e =
      qm.next_real("the reference energy of data point " + std::to_string(k));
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

void read_data_points(const Settings& s, Layout layout, const Labels& labels,
                      TextFile& qm, ListFiles& lists, Globe& g, Log& log) {
  const PairIndex index(labels.atompair, g.npara, g.ifcombrul);
  for (int k = 1; k <= g.nmole; ++k) {
    g.e.push_back(read_energy(qm, k));
    g.w.push_back(1.0);
    g.eq.push_back(distance(layout, lists, index, s.ifcoul, k, g));
    g.e(k) = g.e(k) - g.eq(k);
    if (s.ifweight) {
      g.w(k) = gaussian_weight(g.e(k), s.gauss[0], s.gauss[1]);
      log.line(LogLine().real(g.w(k)));
    }
  }
}

void print_results(int nitera, const Globe& g, Log& log) {
  log.line(LogLine().text("Nitera=").integer(nitera));
  log.separator();
  log.line(LogLine().text("delta(1:2)").real(g.delta[0]).real(g.delta[1]));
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

bool all_finite(const Globe& g) {
  if (!std::isfinite(g.delta[0]) || !std::isfinite(g.delta[1])) return false;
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

int run(std::FILE* out) {
  Log log(out);
  try {
    TextFile qm = TextFile::open("QM.txt");
    ListFiles lists{TextFile::open("molfile.txt"), std::nullopt};
    TextFile parameter = TextFile::open("parameter.txt");
    TextFile input = TextFile::open("input");

    Globe g;
    Settings s;
    read_control(input, log, g, s);
    check_control(g, s);
    const Layout layout = layout_name(s) == "xyz"
                              ? Layout::xyz
                              : Layout::mol;
    if (layout == Layout::xyz) lists.molfile1 = TextFile::open("molfile1.txt");

    Labels labels;
    read_parameter_sizes(parameter, log, g);
    read_parameter_entries(parameter, log, g, labels);

    skip_to_first_point(g.ninitial, layout, qm, lists);
    read_data_points(s, layout, labels, qm, lists, g, log);

    const Form& form = *find_form(s.pottype);
    int nitera = 0;
    if (!s.ifenergy) {
      nitera = s.ifnumer ? numgrad(form, s.maxstep, g, log)
                         : analgrad(form, s.maxstep, g, log);
    }
    energy(form, s.ifcoul, g, log);

    print_results(nitera, g, log);
    print_final_parameters(log, g, labels);
    log.flush();
    if (!all_finite(g)) {
      std::fprintf(stderr,
                   "tarnel: warning: the final parameters or deviations are "
                   "not finite; the fit diverged or a parameter is out of "
                   "range\n");
      return kExitDiverged;
    }
    return 0;
  } catch (...) {
    log.flush();
    throw;
  }
}

}  // namespace tarnel
