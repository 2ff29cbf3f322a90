// The step rule and the closing messages of the descent, on a state whose
// gradient is zero, so that only the rule decides when the loop ends.
#include <gtest/gtest.h>

#include "driver/globe.h"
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
  const Case cases[] = {{20, 21, 10}, {25, 25, 12}, {100, 101, 10},
                        {105, 105, 10}, {37, 37, 12}};
  for (const Case& c : cases) {
    for (bool numerical : {true, false}) {
      Globe g = flat_state(-1.0);  // a negative limit is never reached
      Log log(nullptr);
      const int nitera = numerical ? numgrad(*find_form("morse"), c.maxstep, g, log)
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
