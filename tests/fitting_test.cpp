// The step rule and the closing messages of the descent, on a state whose
// gradient is zero, so that only the rule decides when the loop ends.
#include <gtest/gtest.h>

#include "core/globe.h"
#include "fitting/descent.h"
#include "potentials/function.h"
#include "potentials/kernels.h"
#include "test_state.h"

namespace tarnel {
namespace {

// One data point with no distances and one optimised pair type: the
// gradient is zero.
Globe flat_state() {
  Globe g = test_state(false, {{0.0, 3.0, 12.0}}, 1);
  g.pairs.begin_point();
  return g;
}

FitSettings settings(int maxstep, double conver) {
  return {Derivatives::analytic, 1e-3, 1.0, conver, maxstep, {}};
}

TEST(StepRule, CountsAndGrowths) {
  struct Case {
    int maxstep, nitera, growths;
  };
  const Case cases[] = {
      {20, 21, 10}, {25, 25, 12}, {100, 101, 10}, {105, 105, 10}, {37, 37, 12}};
  for (const Case& c : cases) {
    for (bool numerical : {true, false}) {
      Globe g = flat_state();
      Log log(nullptr);
      // A negative limit is never reached.
      const FitSettings fit = settings(c.maxstep, -1.0);
      const FitResult result = numerical
                                   ? numgrad(*find_form("morse"), fit, g, log)
                                   : analgrad(*find_form("morse"), fit, g, log);
      EXPECT_EQ(result.updates, c.nitera) << "maxstep " << c.maxstep;
      EXPECT_EQ(result.end, FitEnd::step_limit);
      EXPECT_EQ(result.final_step, powint(1.5, c.growths))
          << "maxstep " << c.maxstep;
      EXPECT_EQ(result.passes.size(), static_cast<std::size_t>(c.nitera));
      EXPECT_EQ(log.pending(),
                "\n The maximum number of iteration steps has been reached, "
                "the cycle will be ended, you should change input "
                "information\n\n");
    }
  }
}

TEST(StepRule, ZeroNormEqualToTheLimitConverges) {
  Globe g = flat_state();
  Log log(nullptr);
  const FitResult result = numgrad(*find_form("lj"), settings(20, 0.0), g, log);
  EXPECT_EQ(result.updates, 0);
  EXPECT_EQ(result.end, FitEnd::converged);
  EXPECT_EQ(log.pending(), "\n The optimization was normally finished\n\n");
  EXPECT_EQ(result.final_step, 1.0);
  EXPECT_EQ(result.norm, 0.0);
}

// Fewer than ten steps: the step never grows and the limit holds.
TEST(StepRule, BelowTenStepsTheStepNeverGrows) {
  for (int maxstep : {1, 5, 9}) {
    Globe g = flat_state();
    Log log(nullptr);
    const FitResult result =
        analgrad(*find_form("morse"), settings(maxstep, -1.0), g, log);
    EXPECT_EQ(result.updates, maxstep);
    EXPECT_EQ(result.growth_every, 0);
    EXPECT_EQ(result.final_step, 1.0);
  }
}

}  // namespace
}  // namespace tarnel

#include "fitting/check_gradient.h"
#include "potentials/group_sums.h"

namespace tarnel {
namespace {

// A state with filed distances, so that the gradient is not zero.
Globe small_fit(bool ifcombrul) {
  Globe g = test_state(ifcombrul, {{0.4, 3.0, 12.0}}, 1);
  g.e(1) = -1.0;
  g.pairs.begin_point();
  const double xs[] = {3.1, 3.7, 4.4};
  g.pairs.add_group(1, 1, xs);
  return g;
}

TEST(CheckGradient, AgreesForEveryFormAndCatchesAWrongDerivative) {
  for (const Form& form : forms()) {
    for (bool comb : {true, false}) {
      Globe g = small_fit(comb);
      if (form.name == "exp6") g.a(1, 1) = 13.0;
      for (const GradientComparison& c : check_gradient(form, 1e-4, g)) {
        EXPECT_TRUE(c.agrees)
            << form.name << " " << c.param << " " << c.relative;
      }
      EXPECT_EQ(g.d(1, 1), 0.4);  // the check changes no parameter
    }
  }
  // The analytic sums of morse with the r-derivative off by 1%, as a
  // wrong kernel would give them.
  Form wrong = *find_form("morse");
  wrong.add_point_energies = [](const Globe& g, int first, int last,
                                bool derivatives, double* energies,
                                DerivativeSums* sums) {
    find_form("morse")->add_point_energies(g, first, last, derivatives,
                                           energies, sums);
    if (!derivatives) return;
    const int slots = (last - first + 1) * g.nopt;
    for (int i = 0; i < slots; ++i) sums[i].fr = 1.01 * sums[i].fr;
  };
  Globe g = small_fit(true);
  const auto rows = check_gradient(wrong, 1e-4, g);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].agrees);
  EXPECT_FALSE(rows[1].agrees);
  EXPECT_NEAR(rows[1].relative, 0.01 / 1.01, 1e-6);
  EXPECT_TRUE(rows[2].agrees);
  Log log(nullptr);
  EXPECT_FALSE(print_gradient_check(rows, {"C"}, 1e-4, log));
  EXPECT_NE(log.pending().find("1 of 3 gradient components differ"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnel
