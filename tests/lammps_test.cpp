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
#include "test_state.h"

namespace tarnel {
namespace {

// LAMMPS energies in kcal/mol (morse, lj/cut, buck), as its manual writes
// them.
double lammps_energy(const std::string& style, const LammpsPair& p, double x) {
  const auto [c1, c2, c3] = p.c;
  if (style == "morse") {
    const double e = std::exp(-c2 * (x - c3));
    return c1 * (e * e - 2.0 * e);
  }
  if (style == "lj/cut") {
    const double s6 = std::pow(c2 / x, 6);
    return 4.0 * c1 * (s6 * s6 - s6);
  }
  return c1 * std::exp(-x / c2) - c3 / std::pow(x, 6);
}

Globe two_types() {
  return test_state(true, {{0.44, 3.85, 12.5}, {0.18, 2.89, 11.0}});
}

TEST(Lammps, EveryStyleGivesTheToolsEnergy) {
  const Globe g = two_types();
  for (const char* form : {"morse", "lj", "exp6"}) {
    const LammpsExport e =
        lammps_export(*find_form(form), g, {"C", "H"}, {"C", "H"});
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
  EXPECT_THROW(lammps_export(*find_form("morse42"), g, {"C", "H"}, {"C", "H"}), Error);
}

TEST(Lammps, PairLabelsAreMatchedToTheAtomTypes) {
  const Globe g = test_state(false, {{0.3, 3.3, 12}, {0.4, 3.8, 12}});
  // Types as the geometry names them: H first. The label CH matches H-C.
  const LammpsExport e =
      lammps_export(*find_form("morse"), g, {"CH", "CC"}, {"H", "C", "O"});
  ASSERT_EQ(e.pairs.size(), 6u);
  EXPECT_TRUE(e.pairs[1].has_entry);  // H-C from CH
  EXPECT_EQ(e.pairs[1].d, 0.3);
  EXPECT_TRUE(e.pairs[3].has_entry);  // C-C
  EXPECT_EQ(e.pairs[3].d, 0.4);
  EXPECT_FALSE(e.pairs[0].has_entry);  // H-H: no entry
  const std::string text = lammps_text(e, 10.0, false);
  EXPECT_NE(text.find("pair_style morse 10\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "# H-H: no parameter entry, no interaction\npair_coeff 1 1 0 1 1\n"),
      std::string::npos);
  EXPECT_NE(text.find("# atom types: 1 H 2 C 3 O"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
