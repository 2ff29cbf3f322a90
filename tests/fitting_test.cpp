// The step rule and the closing messages of the descent, on a state whose
// gradient is zero, so that only the rule decides when the loop ends.
#include <gtest/gtest.h>

#include "core/globe.h"
#include "fitting/descent.h"
#include "potentials/function.h"
#include "potentials/kernels.h"

namespace tarnel {
namespace {

// One data point with no distances and one optimised pair type.
Globe flat_state(double conver) {
  Globe g;
  g.npara = 1;
  g.nopt = 1;
  g.nmole = 1;
  g.step = 1.0;
  g.conver = conver;
  g.h = 1e-3;
  g.d = Array2<double>(1, 1);
  g.r = Array2<double>(1, 1);
  g.a = Array2<double>(1, 1);
  g.r(1, 1) = 3.0;
  g.a(1, 1) = 12.0;
  for (Array1<double>* v : {&g.fd, &g.fr, &g.fa, &g.gd, &g.gr, &g.ga}) {
    *v = Array1<double>(1);
  }
  g.e = Array1<double>(1);
  g.w = Array1<double>(1);
  g.w(1) = 1.0;
  g.pairs.begin_point();
  return g;
}

TEST(StepRule, CountsAndGrowths) {
  struct Case {
    int maxstep, nitera, growths;
  };
  const Case cases[] = {
      {20, 21, 10}, {25, 25, 12}, {100, 101, 10}, {105, 105, 10}, {37, 37, 12}};
  for (const Case& c : cases) {
    for (bool numerical : {true, false}) {
      Globe g = flat_state(-1.0);  // a negative limit is never reached
      Log log(nullptr);
      const int nitera = numerical
                             ? numgrad(*find_form("morse"), c.maxstep, g, log)
                             : analgrad(*find_form("morse"), c.maxstep, g, log);
      EXPECT_EQ(nitera, c.nitera) << "maxstep " << c.maxstep;
      EXPECT_EQ(g.step, powint(1.5, c.growths)) << "maxstep " << c.maxstep;
      EXPECT_EQ(log.pending(),
                "\n The maximum number of iteration steps has been reached, "
                "the cycle will be ended, you should change input "
                "information\n\n");
    }
  }
}

TEST(StepRule, ZeroNormEqualToTheLimitConverges) {
  Globe g = flat_state(0.0);
  Log log(nullptr);
  EXPECT_EQ(numgrad(*find_form("lj"), 20, g, log), 0);
  EXPECT_EQ(log.pending(), "\n The optimization was normally finished\n\n");
  EXPECT_EQ(g.step, 1.0);
  EXPECT_EQ(g.delta[1], 0.0);
}

}  // namespace
}  // namespace tarnel

#include "fitting/check_gradient.h"
#include "potentials/group_sums.h"

namespace tarnel {
namespace {

// A state with filed distances, so that the gradient is not zero.
Globe small_fit(bool ifcombrul) {
  Globe g = flat_state(-1.0);
  g.ifcombrul = ifcombrul;
  g.d(1, 1) = 0.4;
  g.e(1) = -1.0;
  g.pairs = PairTable();
  g.pairs.begin_point();
  const double xs[] = {3.1, 3.7, 4.4};
  g.pairs.add_group(1, 1, xs);
  return g;
}

// A form whose r-derivative is off by a factor, as a wrong one would be.
double wrong_dr(double d, double r, double a, double x) {
  return 1.01 * dmorse_r(d, r, a, x);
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
  Form wrong = *find_form("morse");
  wrong.dr = wrong_dr;
  // The group sums use the kernel, so the seam replaces the analytic sum.
  wrong.add_energies_and_derivatives = [](double f, DerivativeSums& s, double d,
                                          double r, double a,
                                          std::span<const double> xs) {
    for (double x : xs) {
      s.fd = s.fd + dmorse_d(d, r, a, x);
      s.fr = s.fr + wrong_dr(d, r, a, x);
      s.fa = s.fa + dmorse_a(d, r, a, x);
      f = f + morse(d, r, a, x);
    }
    return f;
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
