#include "report/lammps.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/freeformat.h"
#include "core/number_format.h"

namespace tarnel {

LammpsExport lammps_export(const Form& form, const Globe& g,
                           const std::vector<std::string>& labels,
                           const std::vector<std::string>& types) {
  const LammpsStyle& style = form.lammps;
  if (style.style.empty()) {
    throw Error("cannot export the " + std::string(form.name) +
                " form for LAMMPS: " + std::string(style.refusal));
  }
  LammpsExport e;
  e.form = &form;
  e.style = style.style;
  e.types = types;
  const int n = static_cast<int>(types.size());
  for (int ti = 1; ti <= n; ++ti) {
    for (int tj = ti; tj <= n; ++tj) {
      LammpsPair p{ti, tj, false, 0, 0, 0, {0, 0, 0}};
      if (g.ifcombrul) {
        p.has_entry = true;
        p.d = g.d(ti, tj);
        p.r = g.r(ti, tj);
        p.a = g.a(ti, tj);
      } else {
        const std::string& a = types[static_cast<std::size_t>(ti - 1)];
        const std::string& b = types[static_cast<std::size_t>(tj - 1)];
        // The first entry whose label joins the two names wins; a later
        // one would add to the same pairs in the fit, which LAMMPS cannot
        // express, so it is named in the comment instead.
        for (int m = 1; m <= g.npara && !p.has_entry; ++m) {
          const std::string label(
              trim_right(labels[static_cast<std::size_t>(m - 1)]));
          if (label == a + b || label == b + a) {
            p.has_entry = true;
            p.d = g.d(m, 1);
            p.r = g.r(m, 1);
            p.a = g.a(m, 1);
          }
        }
      }
      if (p.has_entry) p.c = style.convert(p.d / kKjPerKcal, p.r, p.a);
      e.pairs.push_back(p);
    }
  }
  return e;
}

std::string lammps_text(const LammpsExport& e, double cutoff, bool ifcombrul) {
  const LammpsStyle& style = e.form->lammps;
  std::string out = "# " + std::string(e.form->name) +
                    " parameters from tarnel (" +
                    (ifcombrul ? "combination-rule mode, unlike pairs derived"
                               : "pair mode") +
                    ")\n# LAMMPS real units: kcal/mol and angstrom (1 kcal/mol "
                    "= 4.184 kJ/mol)\n"
                    "# atom types:";
  for (std::size_t i = 0; i < e.types.size(); ++i) {
    out += " " + std::to_string(i + 1) + " " + e.types[i];
  }
  out += "\npair_style " + e.style + " " + format_number17(cutoff) + "\n";
  for (const LammpsPair& p : e.pairs) {
    const std::string names = e.types[static_cast<std::size_t>(p.ti - 1)] +
                              "-" + e.types[static_cast<std::size_t>(p.tj - 1)];
    const std::string ids = std::to_string(p.ti) + " " + std::to_string(p.tj);
    if (!p.has_entry) {
      out += "# " + names + ": no parameter entry, no interaction\n";
      out += "pair_coeff " + ids + " " + std::string(style.no_interaction) +
             "\n";
      continue;
    }
    out += "# " + names + ": d = " + format_number17(p.d) +
           " kJ/mol, r = " + format_number17(p.r) + " angstrom, a = " + format_number17(p.a) +
           "\n";
    out += "pair_coeff " + ids;
    for (int c = 0; c < style.coefficients; ++c) {
      out += " " + format_number17(p.c[static_cast<std::size_t>(c)]);
    }
    out += "\n";
  }
  return out;
}

}  // namespace tarnel
