// What a fit's outcome warns about, on small states whose data hold chosen
// pairs at chosen distances.
#include "fitting/fit_warnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/threads.h"
#include "fitting/plausibility.h"
#include "potentials/function.h"
#include "test_state.h"

namespace tarnel {
namespace {

// Combination rules over types A, B, C; one point with the distances
// given under each index pair (first molecule's type first).
struct Data {
  std::vector<std::array<double, 3>> types;
  std::vector<std::pair<std::pair<int, int>, std::vector<double>>> pairs;
  double energy = -1.0;
};

Globe state_of(const Data& data) {
  Globe g = test_state(true, data.types, static_cast<int>(data.types.size()));
  g.pairs.begin_point();
  for (const auto& [ij, xs] : data.pairs) {
    g.pairs.add_group(ij.first, ij.second, xs);
  }
  g.e(1) = data.energy;
  return g;
}

Labels labels_of(int n) {
  Labels l;
  l.atomtype = Array1<std::string>(n);
  l.atompair = Array2<std::string>(n, n);
  for (int i = 1; i <= n; ++i) l.atomtype(i) = std::string(1, "ABC"[i - 1]);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) l.atompair(i, j) = l.atomtype(i) + l.atomtype(j);
  }
  return l;
}

std::vector<std::string> warnings_of(const char* form, const Data& data,
                                     const FitResult& fit) {
  Globe g = state_of(data);
  const int n = static_cast<int>(data.types.size());
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.emplace_back(1, "ABC"[i]);
  const Problem problem{*find_form(form), g, names, {}, {}, {}};
  return fit_warnings(problem, fit, labels_of(n));
}

bool has(const std::vector<std::string>& lines, const std::string& words) {
  for (const std::string& l : lines) {
    if (l.find(words) != std::string::npos) return true;
  }
  return false;
}

FitResult descent() { return {}; }
FitResult least_squares() {
  FitResult f;
  f.details = LeastSquaresDetails{};
  return f;
}

TEST(FitWarnings, ATypeOnlyInUnlikePairsIsNamedForEveryOptimizer) {
  // B meets A and C but never B.
  const Data data{{{0.2, 3.0, 12}, {0.2, 3.0, 12}, {0.2, 3.0, 12}},
                  {{{1, 1}, {3.0}}, {{1, 2}, {3.1}}, {{2, 3}, {2.9, 3.2}},
                   {{3, 3}, {3.0}}}};
  const auto d = warnings_of("morse", data, descent());
  EXPECT_TRUE(has(d, "B cannot move in the descent: the data hold no B-B"));
  const auto l = warnings_of("morse", data, least_squares());
  EXPECT_TRUE(has(l, "B is not determined by its own pairs: the data hold no "
                     "B-B distance"));
  EXPECT_FALSE(has(l, "A is not"));
  // C alone in no pair at all.
  const Data lonely{{{0.2, 3.0, 12}, {0.2, 3.0, 12}, {0.2, 3.0, 12}},
                    {{{1, 1}, {3.0}}, {{1, 2}, {3.1}}, {{2, 2}, {3.0}}}};
  EXPECT_TRUE(has(warnings_of("morse", lonely, descent()),
                  "C is not determined by the data: no pair of the data "
                  "holds this type"));
}

TEST(FitWarnings, TheAccountsOpenDirectionsAndBounds) {
  FitResult f = least_squares();
  auto& ls = std::get<LeastSquaresDetails>(f.details);
  ls.undetermined = {"A d", "A r"};
  // B d's gradient points back inside its range: no optimum beyond it.
  ls.at_bound = {"B d", "B a"};
  ls.beyond_bound = {"B a"};
  const Data data{{{0.2, 3.0, 12}, {0.2, 3.0, 12}},
                  {{{1, 1}, {3.0}}, {{2, 2}, {3.0}}}};
  const auto w = warnings_of("morse", data, f);
  EXPECT_TRUE(has(w, "not determined by the data: A d, A r"));
  EXPECT_TRUE(has(w, "on a bound: B a (the optimum may lie beyond it)"));
  EXPECT_FALSE(has(w, "on a bound: B d"));
  EXPECT_FALSE(has(w, "did not converge"));
  f.end = FitEnd::not_converged;
  f.reason = "did not converge (projected gradient 0.03)";
  EXPECT_TRUE(has(warnings_of("morse", data, f),
                  "the least-squares fit did not converge: did not converge "
                  "(projected gradient 0.03)"));
  // The descent's end is in its log, not a warning.
  FitResult d = descent();
  d.end = FitEnd::step_limit;
  EXPECT_FALSE(has(warnings_of("morse", data, d), "did not converge"));
}

TEST(FitWarnings, OwnPairsAgainstTheirData) {
  struct Case {
    double d, r;
    const char* words;  // empty: no warning of the pair
  };
  // A-A distances 3.5 to 4.0; the reference energy -1 kJ/mol.
  const Case cases[] = {
      {0.5, 3.7, ""},
      {0.5, 3.4, "the A-A equilibrium distance 3.4 A lies below every A-A "
                 "distance of the data (3.5 to 4 A)"},
      {0.5, 4.5, "lies above every A-A distance"},
      {10.5, 3.7, "the A-A well depth 10.5 kJ/mol is more than ten times the "
                  "largest reference energy (1 kJ/mol)"},
      {9.5, 3.7, ""},
  };
  for (const Case& c : cases) {
    const Data data{{{c.d, c.r, 12}}, {{{1, 1}, {3.5, 4.0, 3.8}}}};
    const auto w = warnings_of("morse", data, descent());
    if (*c.words == '\0') {
      EXPECT_TRUE(w.empty()) << c.d << " " << c.r << ": " << w.front();
    } else {
      EXPECT_TRUE(has(w, c.words)) << c.d << " " << c.r;
    }
  }
}

// The spans of the pairs are gathered over the threads: the closest and
// the farthest distance count wherever their points fall among the runs.
TEST(FitWarnings, SpansOfManyPointsOnAnyNumberOfThreads) {
  constexpr int kPoints = 300;
  Globe g = test_state(true, {{0.5, 3.2, 12}}, 1, kPoints);
  for (int k = 1; k <= kPoints; ++k) {
    // A-A at 3.5 to 4.5, but for the closest (3.25, point 150) and the
    // farthest (4.75, the last point).
    const double x = k == 150 ? 3.25 : k == kPoints ? 4.75 : 3.5 + (k % 3) * 0.5;
    const std::vector<double> xs{4.0, x};
    g.pairs.begin_point();
    g.pairs.add_group(1, 1, xs);
    g.e(k) = -1.0;
  }
  const Problem problem{*find_form("morse"), g, {"A"}, {}, {}, {}};
  for (int threads : {1, 3, 8}) {
    set_thread_count(threads);
    const auto w = fit_warnings(problem, descent(), labels_of(1));
    EXPECT_TRUE(has(w, "the A-A equilibrium distance 3.2 A lies below every "
                       "A-A distance of the data (3.25 to 4.75 A)"))
        << threads << " threads";
  }
  set_thread_count(0);
}

// The exp6 energy's slope by central differences: zero at the turnover,
// and the turnover a maximum below r.
TEST(FitWarnings, Exp6TurnoverIsTheMaximumOfTheEnergy) {
  const Form& exp6 = *find_form("exp6");
  for (double a : {8.0, 12.0, 15.0, 20.0}) {
    const double r = 3.5;
    const double x = exp6_turnover(r, a);
    ASSERT_GT(x, 0.0);
    ASSERT_LT(x, r * 7.0 / a);
    const double h = 1e-6 * x;
    auto e = [&](double y) { return exp6.energy(1.0, r, a, y); };
    const double slope = (e(x + h) - e(x - h)) / (2 * h);
    EXPECT_LT(std::abs(slope), 1e-6 * std::abs(e(x)) / x) << a;
    EXPECT_GT(e(x), e(x - 100 * h));
    EXPECT_GT(e(x), e(x + 100 * h));
  }
  EXPECT_EQ(exp6_turnover(3.5, 7.0), 0.0);
  EXPECT_EQ(exp6_turnover(3.5, 6.5), 0.0);
}

TEST(FitWarnings, Exp6PairsThatTurnOverWithinTheData) {
  const double r = 3.5, a = 12.0;
  const double x = exp6_turnover(r, a);
  for (double closest : {x * 0.99, x * 1.01}) {
    const Data data{{{0.2, r, a}}, {{{1, 1}, {closest, 4.0}}}};
    const auto w = warnings_of("exp6", data, descent());
    EXPECT_EQ(has(w, "the exp6 A-A pair turns over at"), closest < x)
        << closest;
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The default exp6 range of a keeps every pair's a above 7, the unlike
// pairs the rules derive included: the rule's a_ij over a grid of like
// pairs at and between the bounds.
TEST(Plausibility, Exp6BoundsKeepEveryDerivedPairAboveSeven) {
  const auto& b = find_form("exp6")->bounds;
  double worst = 1e300;
  for (int i = 0; i <= 40; ++i) {
    const double ri = b[1].low * std::pow(b[1].high / b[1].low, i / 40.0);
    for (int j = 0; j <= 40; ++j) {
      const double rj = b[1].low * std::pow(b[1].high / b[1].low, j / 40.0);
      for (int m = 0; m <= 20; ++m) {
        const double ai = b[2].low * std::pow(b[2].high / b[2].low, m / 20.0);
        const double aj = b[2].low;
        const double a = cbr_a(ai, aj, ri, rj, cbr_r(ri, rj));
        worst = std::min(worst, a > 0 ? a : -1.0);
      }
    }
  }
  EXPECT_GT(worst, 7.0);
}

TEST(Plausibility, WallsOfEachForm) {
  struct Case {
    const char* form;
    double d, r, a, closest;
    bool holds;
  };
  // exp6 at a = 7 has no wall; at 12 with d 0.2 its wall is 1705 d = 341
  // kJ/mol at 0.302 r, well inside; at 9 it is 9 d = 1.8 kJ/mol, low.
  // Morse at x = 0 is d (e^a - 2 e^(a/2)): a = 2 gives 0.2 (7.39 - 5.44),
  // far under 10 kT; LJ always rises.
  const Case cases[] = {
      {"exp6", 0.2, 3.5, 7.0, 3.0, false},
      {"exp6", 0.2, 3.5, 12.0, 3.0, true},
      {"exp6", 0.2, 3.5, 9.0, 3.0, false},
      {"morse", 0.2, 3.5, 2.0, 3.0, false},
      {"morse", 0.2, 3.5, 12.0, 3.0, true},
      {"lj", 0.2, 3.5, 12.0, 3.0, true},
  };
  for (const Case& c : cases) {
    const Wall w = pair_wall(*find_form(c.form), c.d, c.r, c.a, c.closest);
    EXPECT_EQ(wall_holds(w, c.closest), c.holds) << c.form << " " << c.a;
  }
  EXPECT_NEAR(kLowestBarrier, 24.78, 0.01);
}

TEST(Plausibility, TypicalValuesOfEntries) {
  const auto o = typical_entry("O", true);
  ASSERT_TRUE(o);
  EXPECT_DOUBLE_EQ(o->r, 3.5);
  // Pair mode: "HWO" splits into HW (H) and O, combined by the rules.
  const auto hw = typical_entry("HWO", false);
  ASSERT_TRUE(hw);
  EXPECT_DOUBLE_EQ(hw->r, cbr_r(2.886, 3.5));
  EXPECT_FALSE(typical_entry("QQ", true));
}

// hbc6-like wells and inverted ones, judged in full.
TEST(Plausibility, ImplausibleAndInvertedWells) {
  struct Case {
    double d, r;
    const char* words;
  };
  // O: UFF d 0.251 kJ/mol, r 3.5 A.
  const Case cases[] = {
      {34.8, 2.35, "the O-O well is implausible for its elements"},
      {5.9, 3.3, "the O-O well is deeper than its elements' typical one"},
      {0.3, 2.7, "the O-O well is implausible"},  // r 0.77 x UFF
      {-0.012, 3.5, "well depth -0.012 kJ/mol is negative"},
  };
  for (const Case& c : cases) {
    Globe g = test_state(true, {{c.d, c.r, 12}}, 1);
    g.pairs.begin_point();
    g.pairs.add_group(1, 1, std::vector<double>{3.0, 3.5});
    g.e(1) = -50;
    const Problem problem{*find_form("morse"), g, {"O"}, {}, {}, {}};
    Labels l;
    l.atomtype = Array1<std::string>(1);
    l.atompair = Array2<std::string>(1, 1);
    l.atomtype(1) = "O";
    l.atompair(1, 1) = "OO";
    const auto w = fit_warnings(problem, FitResult{}, l, true);
    bool found = false;
    for (const std::string& s : w) found = found || s.find(c.words) != std::string::npos;
    EXPECT_TRUE(found) << c.d << " " << c.r;
  }
}

TEST(Plausibility, ValidationAgainstTraining) {
  // Training holds A-A from 3.0; validation holds A-A at 2.3 (under 0.8
  // x 3.0) and A-B, which training lacks.
  Globe t = test_state(true, {{0.2, 3.5, 12}, {0.2, 3.5, 12}}, 2);
  t.pairs.begin_point();
  t.pairs.add_group(1, 1, std::vector<double>{3.0, 4.0});
  Globe v = test_state(true, {{0.2, 3.5, 12}, {0.2, 3.5, 12}}, 2);
  v.pairs.begin_point();
  v.pairs.add_group(1, 1, std::vector<double>{2.3});
  v.pairs.add_group(1, 2, std::vector<double>{3.3});
  Labels l;
  l.atomtype = Array1<std::string>(2);
  l.atompair = Array2<std::string>(2, 2);
  l.atomtype(1) = "A";
  l.atomtype(2) = "B";
  const Form& morse = *find_form("morse");
  // The training references span -10 to 5 kJ/mol; 10 kT at 298 K is
  // 24.78 kJ/mol.
  struct Case {
    double set_rmse, model_low, model_high;
    bool rmse_warned;   // the RMSE warning, with the reasons
    bool model_noted;   // the model's energies beyond training's
  };
  const Case cases[] = {
      {7.0, -9.0, 4.0, true, false},   // 3.5 x training
      {5.9, -9.0, 4.0, false, false},  // 2.95 x: the reasons as a note
      {5.9, -9.0, 5.0 + 24.0, false, false},
      {5.9, -9.0, 5.0 + 25.0, false, true},
      {5.9, -10.0 - 25.0, 4.0, false, true},
      {7.0, -10.0 - 25.0, 4.0, true, true},
  };
  for (const Case& c : cases) {
    const SetEnergies e{2.0, c.set_rmse, -10.0, 5.0, c.model_low,
                        c.model_high};
    const auto w = validation_findings(morse, t, v, l, "'v'", e);
    int warnings = 0;
    bool rmse = false, model = false, reasons = true;
    for (const Warning& x : w) {
      const bool warning = x.severity == Severity::warning;
      warnings += warning;
      rmse = rmse || (warning && x.text.find("RMSE 7 kJ/mol is 3.5 x the "
                                             "training RMSE 2") !=
                                     std::string::npos);
      model = model || (!warning && x.text.find("the model's energies of "
                                                "its points reach") !=
                                        std::string::npos);
      // Every finding names what the set holds beyond training.
      reasons = reasons &&
                x.text.find("pair types the training data lack: A-B") !=
                    std::string::npos &&
                x.text.find("A-A 2.3 A against 3 (0.7 A closer;") !=
                    std::string::npos;
    }
    EXPECT_EQ(warnings, c.rmse_warned ? 1 : 0) << c.set_rmse;
    EXPECT_EQ(rmse, c.rmse_warned) << c.set_rmse;
    EXPECT_EQ(model, c.model_noted) << c.model_low << " " << c.model_high;
    EXPECT_TRUE(reasons);
    EXPECT_EQ(w.size(), 1u + (c.rmse_warned && c.model_noted));
  }
}

}  // namespace
}  // namespace tarnel
