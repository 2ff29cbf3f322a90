#include "report/parameter_file.h"

#include <cmath>

#include "core/freeformat.h"
#include "core/number_format.h"

namespace tarnel {

namespace {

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

bool final_parameters_finite(const Record& rec) {
  const Globe& g = rec.g;
  for (int i = 1; i <= g.npara; ++i) {
    const int c = own_column(g, i);
    for (double v : {g.d(i, c), g.r(i, c), g.a(i, c)}) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

std::string parameter_table(const Record& rec) {
  if (!final_parameters_finite(rec)) return "";
  const Globe& g = rec.g;
  std::string out = std::to_string(g.npara) + " " + std::to_string(g.nopt) +
                    "   npara nopt\n";
  for (int i = 1; i <= g.npara; ++i) {
    const int c = own_column(g, i);
    const std::string& label = entry_label(rec.labels, g, i);
    out += label_value(label) + " " + format_number17(g.d(i, c)) + " " +
           format_number17(g.r(i, c)) + " " + format_number17(g.a(i, c)) + "\n";
  }
  // The priors of the fit, which a least-squares fit from this table
  // reads back, so that a continued fit keeps its centres; the table's
  // reader stops at its last entry.
  const FitRecord& f = rec.fit_record;
  if (f.prior && !f.prior_names.empty() &&
      f.prior_names.size() == f.prior_centres.size() &&
      f.prior_names.size() == f.prior_widths.size()) {
    out += "# the least-squares priors of this fit: prior LABEL PARAM CENTRE "
           "WIDTH\n";
    for (std::size_t i = 0; i < f.prior_names.size(); ++i) {
      out += "prior " + f.prior_names[i] + " " +
             format_number17(f.prior_centres[i]) + " " +
             format_number17(f.prior_widths[i]) + "\n";
    }
  }
  return out;
}

}  // namespace tarnel
