// The LAMMPS export: each exported style, evaluated with the formula LAMMPS
// uses, gives the tool's own pair energy.
#include "report/lammps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/globe.h"
#include "potentials/function.h"

namespace tarnel {
namespace {

// LAMMPS energies in kcal/mol (morse, lj/cut, buck).
double lammps_energy(const std::string& style, const LammpsPair& p, double x) {
  if (style == "morse") {
    const double e = std::exp(-p.c2 * (x - p.c3));
    return p.c1 * (e * e - 2.0 * e);
  }
  if (style == "lj/cut") {
    const double s6 = std::pow(p.c2 / x, 6);
    return 4.0 * p.c1 * (s6 * s6 - s6);
  }
  return p.c1 * std::exp(-x / p.c2) - p.c3 / std::pow(x, 6);
}

Globe two_types() {
  Globe g;
  g.npara = 2;
  g.ifcombrul = true;
  g.d = Array2<double>(2, 2);
  g.r = Array2<double>(2, 2);
  g.a = Array2<double>(2, 2);
  const double d[] = {0.44, 0.18}, r[] = {3.85, 2.89}, a[] = {12.5, 11.0};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j) {
      g.d(i, j) = cbr_d(d[i - 1], d[j - 1]);
      g.r(i, j) = cbr_r(r[i - 1], r[j - 1]);
      g.a(i, j) = cbr_a(a[i - 1], a[j - 1], r[i - 1], r[j - 1], g.r(i, j));
    }
  }
  return g;
}

TEST(Lammps, EveryStyleGivesTheToolsEnergy) {
  const Globe g = two_types();
  for (const char* form : {"morse", "lj", "exp6"}) {
    const LammpsExport e = lammps_export(form, g, {"C", "H"}, {"C", "H"});
    ASSERT_EQ(e.pairs.size(), 3u);  // 1-1, 1-2, 2-2
    for (const LammpsPair& p : e.pairs) {
      ASSERT_TRUE(p.has_entry);
      EXPECT_EQ(p.d, g.d(p.ti, p.tj));
      for (double x : {2.5, 3.0, 3.6, 4.4, 6.0, 9.0}) {
        const double ours = find_form(form)->energy(p.d, p.r, p.a, x);
        const double theirs = lammps_energy(e.style, p, x) * kKjPerKcal;
        EXPECT_NEAR(theirs, ours, 1e-12 * std::fabs(ours))
            << form << " " << p.ti << "-" << p.tj << " x " << x;
      }
    }
  }
  EXPECT_THROW(lammps_export("morse42", g, {"C", "H"}, {"C", "H"}), Error);
}

TEST(Lammps, PairLabelsAreMatchedToTheAtomTypes) {
  Globe g;
  g.npara = 2;
  g.d = Array2<double>(2, 1);
  g.r = Array2<double>(2, 1);
  g.a = Array2<double>(2, 1);
  g.d(1, 1) = 0.3, g.r(1, 1) = 3.3, g.a(1, 1) = 12;
  g.d(2, 1) = 0.4, g.r(2, 1) = 3.8, g.a(2, 1) = 12;
  // Types as the geometry names them: H first. The label CH matches H-C.
  const LammpsExport e =
      lammps_export("morse", g, {"CH", "CC"}, {"H", "C", "O"});
  ASSERT_EQ(e.pairs.size(), 6u);
  EXPECT_TRUE(e.pairs[1].has_entry);  // H-C from CH
  EXPECT_EQ(e.pairs[1].d, 0.3);
  EXPECT_TRUE(e.pairs[3].has_entry);  // C-C
  EXPECT_EQ(e.pairs[3].d, 0.4);
  EXPECT_FALSE(e.pairs[0].has_entry);  // H-H: no entry
  const std::string text = lammps_text(e, 10.0, "morse", false);
  EXPECT_NE(text.find("pair_style morse 10\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "# H-H: no parameter entry, no interaction\npair_coeff 1 1 0 1 1\n"),
      std::string::npos);
  EXPECT_NE(text.find("# atom types: 1 H 2 C 3 O"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
