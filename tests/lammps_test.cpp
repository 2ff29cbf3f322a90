// The LAMMPS export: each exported style, evaluated with the formula LAMMPS
// uses, gives the tool's own pair energy; pairs that several entries take
// are written as one sub-style per entry; the table of the tabulated form
// holds its energies and forces.
#include "report/lammps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/globe.h"
#include "core/settings.h"
#include "potentials/function.h"
#include "report/lammps_table.h"
#include "report/pair_entries.h"
#include "test_state.h"

namespace tarnel {
namespace {

// LAMMPS energies in kcal/mol (morse, lj/cut, buck), as its manual writes
// them.
double lammps_energy(const std::string& style, const std::array<double, 3>& c,
                     double x) {
  const auto [c1, c2, c3] = c;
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

// Labels as a run builds them: type labels joined in combination-rule
// mode, pair labels as given otherwise.
Labels labels_of(const Globe& g, const std::vector<std::string>& names) {
  Labels l;
  const int n = g.npara;
  if (g.ifcombrul) {
    l.atomtype = Array1<std::string>(n);
    l.atompair = Array2<std::string>(n, n);
    for (int i = 1; i <= n; ++i) {
      l.atomtype(i) = names[static_cast<std::size_t>(i - 1)];
      for (int j = 1; j <= n; ++j) {
        l.atompair(i, j) = names[static_cast<std::size_t>(i - 1)] +
                           names[static_cast<std::size_t>(j - 1)];
      }
    }
  } else {
    l.atompair = Array2<std::string>(n, 1);
    for (int i = 1; i <= n; ++i)
      l.atompair(i, 1) = names[static_cast<std::size_t>(i - 1)];
  }
  return l;
}

TEST(Lammps, EveryStyleGivesTheToolsEnergy) {
  const Globe g = test_state(true, {{0.44, 3.85, 12.5}, {0.18, 2.89, 11.0}});
  const Labels l = labels_of(g, {"C", "H"});
  const PairEntries entries(g, l);
  for (const char* form : {"morse", "lj", "exp6"}) {
    const LammpsExport e = lammps_export(*find_form(form), entries, {"C", "H"});
    ASSERT_EQ(e.pairs.size(), 3u);  // 1-1, 1-2, 2-2
    EXPECT_EQ(e.layers, 1);
    for (const LammpsPair& p : e.pairs) {
      ASSERT_EQ(p.entries.size(), 1u);
      const EntryParameters& q = p.entries[0];
      EXPECT_EQ(q.d, g.d(p.ti, p.tj));
      for (double x : {2.5, 3.0, 3.6, 4.4, 6.0, 9.0}) {
        const double ours = find_form(form)->energy(q.d, q.r, q.a, x);
        const double theirs = lammps_energy(e.style, p.c[0], x) * kKjPerKcal;
        EXPECT_NEAR(theirs, ours, 1e-12 * std::fabs(ours))
            << form << " " << p.ti << "-" << p.tj << " x " << x;
      }
    }
  }
}

// exp6's buck prefactor holds exp(a): past a = log(DBL_MAX) = 709.78 it is
// inf, which LAMMPS does not read; the export is refused, naming the first
// such pair (H-H; C-H combines a to a finite prefactor).
TEST(Lammps, CoefficientsThatAreNotFiniteRefuseTheExport) {
  for (const auto& [a, refused] : {std::pair{709.0, false}, {710.0, true}}) {
    const Globe g = test_state(true, {{0.44, 3.85, 12.5}, {0.18, 2.89, a}});
    const PairEntries entries(g, labels_of(g, {"C", "H"}));
    const LammpsExport e =
        lammps_export(*find_form("exp6"), entries, {"C", "H"});
    const LammpsFiles f = lammps_text(e, {.cutoff = 10.0, .ifcombrul = true, .table_name = "t"});
    EXPECT_EQ(f.input.empty(), refused) << a;
    if (refused) {
      EXPECT_EQ(f.refusal,
                "the LAMMPS coefficient 1 of the H-H pair is inf, which "
                "LAMMPS cannot read");
    } else {
      EXPECT_EQ(f.input.find("inf"), std::string::npos) << f.input;
    }
  }
}

TEST(Lammps, PairLabelsAreMatchedToTheAtomTypes) {
  const Globe g = test_state(false, {{0.3, 3.3, 12}, {0.4, 3.8, 12}});
  const PairEntries entries(g, labels_of(g, {"CH", "CC"}));
  // Types as the geometry names them: H first. The label CH matches H-C.
  const LammpsExport e =
      lammps_export(*find_form("morse"), entries, {"H", "C", "O"});
  ASSERT_EQ(e.pairs.size(), 6u);
  ASSERT_EQ(e.pairs[1].entries.size(), 1u);  // H-C from CH
  EXPECT_EQ(e.pairs[1].entries[0].d, 0.3);
  ASSERT_EQ(e.pairs[3].entries.size(), 1u);  // C-C
  EXPECT_EQ(e.pairs[3].entries[0].d, 0.4);
  EXPECT_TRUE(e.pairs[0].entries.empty());  // H-H: no entry
  const std::string text = lammps_text(e, {.cutoff = 10.0, .table_name = "t"}).input;
  EXPECT_NE(text.find("pair_style morse 10\n"), std::string::npos);
  EXPECT_NE(
      text.find(
          "# H-H: no parameter entry, no interaction\npair_coeff 1 1 0 1 1\n"),
      std::string::npos);
  EXPECT_NE(text.find("# atom types: 1 H 2 C 3 O"), std::string::npos);
  EXPECT_NE(text.find("neigh_modify exclude molecule/intra all"),
            std::string::npos);
}

// Two labels for the same pair, and like labels whose joins collide both
// ways (A+AA = AA+A): two sub-styles, the second without interaction where
// a pair takes one entry.
TEST(Lammps, PairsTakingSeveralEntriesGetOneSubStyleEach) {
  const Globe pairs = test_state(false, {{0.3, 3.3, 12}, {0.4, 3.8, 11}});
  const LammpsExport e = lammps_export(
      *find_form("lj"), PairEntries(pairs, labels_of(pairs, {"HeNe", "NeHe"})),
      {"He", "Ne"});
  EXPECT_EQ(e.layers, 2);
  ASSERT_EQ(e.pairs[1].entries.size(), 2u);
  EXPECT_EQ(e.pairs[1].entries[1].d, 0.4);
  const std::string text = lammps_text(e, {.cutoff = 12.0, .table_name = "t"}).input;
  EXPECT_NE(text.find("pair_style hybrid/overlay lj/cut 12 lj/cut 12\n"),
            std::string::npos);
  EXPECT_NE(text.find("pair_coeff 1 1 lj/cut 2 0 1\n"), std::string::npos);

  const Globe comb = test_state(true, {{0.3, 3.3, 12}, {0.4, 3.8, 11}});
  const LammpsExport c = lammps_export(
      *find_form("morse"), PairEntries(comb, labels_of(comb, {"A", "AA"})),
      {"A", "AA"});
  EXPECT_EQ(c.layers, 2);
  EXPECT_EQ(c.pairs[1].entries.size(), 2u);  // A-AA: AAA twice
}

// C+AH = CA+H, but AH+C alone: the pair's energy depends on which molecule
// holds the C, which no LAMMPS pair style can express.
TEST(Lammps, CollisionsThatDependOnTheMoleculeAreRefused) {
  const Globe g = test_state(
      true, {{0.3, 3.3, 12}, {0.4, 3.8, 11}, {0.1, 2.5, 12}, {0.2, 2.9, 13}});
  const PairEntries entries(g, labels_of(g, {"C", "CA", "H", "AH"}));
  EXPECT_EQ(entries.of("C", "AH").size(), 2u);
  EXPECT_EQ(entries.of("AH", "C").size(), 1u);
  EXPECT_THROW(
      lammps_export(*find_form("morse"), entries, {"C", "CA", "H", "AH"}),
      Error);
}

// The rows are the form's energies, the forces its negative slope (checked
// against a central difference); tests/lammps_engine_test.py checks that
// LAMMPS reads them as the spline whose error the section states.
TEST(Lammps, TableRowsAreTheFormsEnergiesAndForces) {
  const Form& form = *find_form("morse42");
  const double d = 0.2, r = 3.6, a = 13.0;
  for (double x : {2.0, 3.0, 3.6, 4.5, 8.0}) {
    const double h = 1e-5;
    const double central =
        (form.energy(d, r, a, x + h) - form.energy(d, r, a, x - h)) / (2 * h);
    EXPECT_NEAR(form.lammps.slope(d, r, a, x), central,
                1e-7 * std::fabs(central) + 1e-9);
  }
  const TableSection t = table_section(form, "K", d, r, a, 1.8, 12.0, 20000);
  std::istringstream in(t.text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "K");
  std::getline(in, line);
  EXPECT_EQ(line, "N 20000 RSQ 1.8 12");
  std::getline(in, line);
  int i = 0;
  double x = 0, e = 0, f = 0, x1 = 0, e1 = 0;
  in >> i >> x >> e >> f;
  EXPECT_EQ(i, 1);
  EXPECT_EQ(x, 1.8);
  // 12 significant digits.
  EXPECT_NEAR(e, form.energy(d, r, a, 1.8),
              5e-12 * std::fabs(form.energy(d, r, a, 1.8)));
  EXPECT_NEAR(f, -form.lammps.slope(d, r, a, 1.8),
              5e-12 * std::fabs(form.lammps.slope(d, r, a, 1.8)));
  // The second distance as LAMMPS computes it from the RSQ line (the
  // file's has 12 digits).
  in >> i >> x1 >> e1 >> f;
  EXPECT_NEAR(x1, std::sqrt(1.8 * 1.8 + (144 - 1.8 * 1.8) / 19999), 1e-11);
  x1 = std::sqrt(1.8 * 1.8 + (144 - 1.8 * 1.8) * (1.0 / 19999));
  // Linear interpolation would err at the midpoint by far more than the
  // spline the table is read as.
  const double mid = std::sqrt(0.5 * (x * x + x1 * x1));
  const double err = std::fabs(0.5 * (e + e1) - form.energy(d, r, a, mid));
  EXPECT_GT(err, 100 * t.max_error);
  EXPECT_LT(t.max_relative, 1e-6);
}

// The number of points follows from the error: the fewest found keep it
// within 1e-6, and 2 % fewer would not; a pair whose energy is not
// finite in the range (a derived a < 0) gets no table.
TEST(Lammps, TablePointsFollowFromTheError) {
  const Form& form = *find_form("morse42");
  const struct {
    double d, r, a, inner, cutoff;
  } cases[] = {{0.2, 3.6, 13.0, 1.8, 12.0},
               {1.5, 2.9, 11.0, 1.9, 15.0},
               {0.05, 4.2, 9.0, 3.0, 8.0}};
  for (const auto& c : cases) {
    const int n = table_points(form, c.d, c.r, c.a, c.inner, c.cutoff);
    ASSERT_GT(n, 0) << c.r;
    EXPECT_LE(table_section(form, "K", c.d, c.r, c.a, c.inner, c.cutoff, n)
                  .max_relative,
              kTableRelativeError)
        << c.r;
    const int fewer = n * 49 / 50;
    EXPECT_GT(table_section(form, "K", c.d, c.r, c.a, c.inner, c.cutoff, fewer)
                  .max_relative,
              kTableRelativeError)
        << c.r;
  }
  EXPECT_EQ(table_points(form, 0.2, 3.6, -400.0, 1.8, 12.0), 0);
}

}  // namespace
}  // namespace tarnel
