#include "report/lammps.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/freeformat.h"

namespace tarnel {

namespace {

// morse: D0 (e^{-2 alpha (x - r0)} - 2 e^{-alpha (x - r0)}) equals
// d (e^{a (1 - x/r)} - 2 e^{(a/2)(1 - x/r)}) for D0 = d, alpha = a/(2r).
// lj: 4 eps ((s/x)^12 - (s/x)^6) equals d ((r/x)^12 - 2 (r/x)^6) for
// eps = d, s = r / 2^(1/6).
// buck: A e^{-x/rho} - C/x^6 equals exp6 for A = d 6/(a-6) e^a, rho = r/a,
// C = d a/(a-6) r^6.
void coefficients(const std::string& style, LammpsPair& p) {
  const double d = p.d / kKjPerKcal;
  if (style == "morse") {
    p.c1 = d;
    p.c2 = p.a / (2.0 * p.r);
    p.c3 = p.r;
  } else if (style == "lj/cut") {
    p.c1 = d;
    p.c2 = p.r / std::pow(2.0, 1.0 / 6.0);
    p.c3 = 0;
  } else {
    p.c1 = d * 6.0 / (p.a - 6.0) * std::exp(p.a);
    p.c2 = p.r / p.a;
    p.c3 = d * p.a / (p.a - 6.0) * std::pow(p.r, 6);
  }
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

LammpsExport lammps_export(const std::string& pottype, const Globe& g,
                           const std::vector<std::string>& labels,
                           const std::vector<std::string>& types) {
  LammpsExport e;
  const std::string form(trim_right(pottype));
  if (form == "morse") {
    e.style = "morse";
  } else if (form == "lj") {
    e.style = "lj/cut";
  } else if (form == "exp6") {
    e.style = "buck";
  } else {
    throw Error("cannot export the " + form +
                " form for LAMMPS: no LAMMPS pair style has its polynomial "
                "times exponential attraction");
  }
  e.types = types;
  const int n = static_cast<int>(types.size());
  for (int ti = 1; ti <= n; ++ti) {
    for (int tj = ti; tj <= n; ++tj) {
      LammpsPair p{ti, tj, false, 0, 0, 0, 0, 0, 0};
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
      if (p.has_entry) coefficients(e.style, p);
      e.pairs.push_back(p);
    }
  }
  return e;
}

std::string lammps_text(const LammpsExport& e, double cutoff,
                        const std::string& pottype, bool ifcombrul) {
  std::string out = "# " + std::string(trim_right(pottype)) +
                    " parameters from tarnel (" +
                    (ifcombrul ? "combination-rule mode, unlike pairs derived"
                               : "pair mode") +
                    ")\n# LAMMPS real units: kcal/mol and angstrom (1 kcal/mol "
                    "= 4.184 kJ/mol)\n"
                    "# atom types:";
  for (std::size_t i = 0; i < e.types.size(); ++i) {
    out += " " + std::to_string(i + 1) + " " + e.types[i];
  }
  out += "\npair_style " + e.style + " " + number(cutoff) + "\n";
  for (const LammpsPair& p : e.pairs) {
    const std::string names = e.types[static_cast<std::size_t>(p.ti - 1)] +
                              "-" + e.types[static_cast<std::size_t>(p.tj - 1)];
    const std::string ids = std::to_string(p.ti) + " " + std::to_string(p.tj);
    if (!p.has_entry) {
      out += "# " + names + ": no parameter entry, no interaction\n";
      out += "pair_coeff " + ids +
             (e.style == "lj/cut"  ? " 0 1\n"
              : e.style == "morse" ? " 0 1 1\n"
                                   : " 0 1 0\n");
      continue;
    }
    out += "# " + names + ": d = " + number(p.d) +
           " kJ/mol, r = " + number(p.r) + " angstrom, a = " + number(p.a) +
           "\n";
    out += "pair_coeff " + ids + " " + number(p.c1) + " " + number(p.c2);
    if (e.style != "lj/cut") out += " " + number(p.c3);
    out += "\n";
  }
  return out;
}

}  // namespace tarnel
