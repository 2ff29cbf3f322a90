#include "report/csv_table.h"

#include "core/number_format.h"
#include "core/utf8_text.h"
#include "report/curve_errors.h"
#include "report/sets_json.h"

namespace tarnel {

std::string csv_field(std::string_view text) {
  // A CSV file is read as UTF-8: bytes that are not become U+FFFD.
  const std::string repaired = utf8_repaired(text);
  const std::string_view s = repaired;
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(s);
  }
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string csv_table(const Record& rec) {
  const Globe& g = rec.g;
  // The columns and their names are those of the results file's data_points.
  std::string out =
      "data_point,line,name,reference_energy,coulomb_energy,"
      "reference_minus_coulomb,model_energy,residual,weight,curve,separation";
  // With other data sets: each row's set and role, the validation points
  // after the training points.
  const bool sets = !rec.sets.point_set.empty();
  out += sets ? ",set,role\r\n" : "\r\n";
  const RunPoints points = run_points(rec);
  // A point on no curve has an empty curve field.
  auto curve_fields = [&](std::size_t i) {
    const PointRow& p = points.rows[i];
    std::string fields = ",";
    if (p.curve) fields += std::to_string(p.curve);
    fields += ',';
    fields += format_number17(p.separation);
    return fields;
  };
  const int n = static_cast<int>(rec.model.size());
  for (int k = 1; k <= n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    const double f = rec.model[i];
    const std::string name = i < rec.point_names.size()
                                 ? rec.point_names[i]
                                 : "point " + std::to_string(k);
    const int line = sets ? rec.sets.point_line[i] : g.ninitial + k - 1;
    out += std::to_string(k) + "," + std::to_string(line) + "," +
           csv_field(name) + "," + format_number17(rec.e_read[i]) + "," +
           format_number17(g.eq(k)) + "," + format_number17(g.e(k)) + "," +
           format_number17(f) + "," + format_number17(f - g.e(k)) + "," +
           format_number17(g.w(k)) + curve_fields(i);
    if (sets) {
      out += ',';
      out += csv_field(point_set_name(rec, i));
      out += ",train";
    }
    out += "\r\n";
  }
  int k = n;
  for (const JudgedPoint& p : rec.sets.judged) {
    ++k;
    out +=
        std::to_string(k) + "," + std::to_string(p.line) + "," +
        csv_field(p.name) + "," + format_number17(p.reference) + "," +
        format_number17(p.coulomb) + "," + format_number17(p.energy) + "," +
        format_number17(p.model) + "," + format_number17(p.model - p.energy) +
        "," + format_number17(p.weight) +
        curve_fields(static_cast<std::size_t>(k - 1)) + "," +
        csv_field(rec.sets.figures[static_cast<std::size_t>(p.set)].directory) +
        ",validate\r\n";
  }
  return out;
}

}  // namespace tarnel
