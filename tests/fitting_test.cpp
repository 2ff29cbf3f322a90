// The step rule and the closing messages of the descent, on a state whose
// gradient is zero, so that only the rule decides when the loop ends.
#include <gtest/gtest.h>

#include <variant>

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

// The descent's own account of a fit.
const DescentDetails& steps(const FitResult& result) {
  return std::get<DescentDetails>(result.details);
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
      const Problem problem{*find_form("morse"), g, {"HH"}, {}, {}, {}};
      const FitResult result =
          numerical ? numgrad(problem, fit, log) : analgrad(problem, fit, log);
      EXPECT_EQ(result.updates, c.nitera) << "maxstep " << c.maxstep;
      EXPECT_EQ(result.end, FitEnd::step_limit);
      EXPECT_EQ(steps(result).final_step, powint(1.5, c.growths))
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
  const FitResult result = numgrad({*find_form("lj"), g, {"HH"}, {}, {}, {}},
                                   settings(20, 0.0), log);
  EXPECT_EQ(result.updates, 0);
  EXPECT_EQ(result.end, FitEnd::converged);
  EXPECT_EQ(log.pending(), "\n The optimization was normally finished\n\n");
  EXPECT_EQ(steps(result).final_step, 1.0);
  EXPECT_EQ(result.norm, 0.0);
}

// Fewer than ten steps: the step never grows and the limit holds.
TEST(StepRule, BelowTenStepsTheStepNeverGrows) {
  for (int maxstep : {1, 5, 9}) {
    Globe g = flat_state();
    Log log(nullptr);
    const FitResult result =
        analgrad({*find_form("morse"), g, {"HH"}, {}, {}, {}},
                 settings(maxstep, -1.0), log);
    EXPECT_EQ(result.updates, maxstep);
    EXPECT_EQ(steps(result).growth_every, 0);
    EXPECT_EQ(steps(result).final_step, 1.0);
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

#include <bit>
#include <cstdint>

#include "core/threads.h"
#include "potentials/model.h"
#include "potentials/point_batches.h"

namespace tarnel {
namespace {

// Points whose groups hold 0 to kLongGroup + 2 distances in a changing
// pattern, so that batches of kPointsBatch end inside groups, at group and
// point borders, and next to groups long enough to go on their own.
Globe many_points(bool comb, int points) {
  Globe g =
      test_state(comb, {{0.4, 3.4, 11.0}, {0.2, 2.9, 12.5}, {0.3, 3.7, 13.0}},
                 /*nopt=*/2, points);
  const int columns = comb ? 3 : 1;
  int step = 0;
  for (int k = 1; k <= points; ++k) {
    g.e(k) = -0.5 + 0.01 * k;
    g.pairs.begin_point();
    for (int i = 1; i <= 3; ++i) {
      for (int j = comb ? i : 1; j <= columns; ++j) {
        const int count = (step * 7 + k) % static_cast<int>(kLongGroup + 3);
        ++step;
        std::vector<double> xs;
        for (int s = 0; s < count; ++s) xs.push_back(2.6 + 0.013 * (step + s));
        if (!xs.empty()) g.pairs.add_group(i, j, xs);
      }
    }
  }
  return g;
}

// Points in runs of one shape, as along curves: runs of one point, of
// just too few and just enough for a block, of more than a block holds,
// with groups absent and long, points without distances and points too
// large for a block.
Globe curves(bool comb) {
  const std::vector<std::pair<int, std::vector<int>>> runs = {
      {3, {1, 2, 0, 3, 1, 2}},     {4, {2, 0, 1, 1, 3, 0}},
      {1, {1, 1, 1, 1, 1, 1}},     {70, {2, 1, 3, 0, 2, 1}},
      {5, {0, 0, 0, 0, 0, 0}},     {9, {int(kLongGroup) + 2, 1, 0, 2, 0, 3}},
      {6, {120, 90, 80, 0, 0, 1}}, {33, {4, 0, 5, 1, 0, 2}},
  };
  int points = 0;
  for (const auto& run : runs) points += run.first;
  Globe g =
      test_state(comb, {{0.4, 3.4, 11.0}, {0.2, 2.9, 12.5}, {0.3, 3.7, 13.0}},
                 /*nopt=*/2, points);
  const int columns = comb ? 3 : 1;
  int k = 0;
  for (const auto& [length, counts] : runs) {
    for (int n = 0; n < length; ++n) {
      ++k;
      g.e(k) = -0.5 + 0.01 * k;
      g.pairs.begin_point();
      std::size_t group = 0;
      for (int i = 1; i <= 3; ++i) {
        for (int j = comb ? i : 1; j <= columns; ++j) {
          const int count = counts[group++ % counts.size()];
          std::vector<double> xs;
          for (int s = 0; s < count; ++s) {
            xs.push_back(2.6 + 0.011 * s + 0.007 * k + 0.1 * static_cast<double>(group));
          }
          if (!xs.empty()) g.pairs.add_group(i, j, xs);
        }
      }
    }
  }
  return g;
}

// Points filed whole, with the distances of some laid out in another order
// than their groups' or followed by distances of no group, beside points
// laid out plainly, so that a batch meets points whose distances do not go
// on from its own in the table, and points whose groups do not lie one
// after the other.
Globe scattered_points(bool comb, int points) {
  Globe g =
      test_state(comb, {{0.4, 3.4, 11.0}, {0.2, 2.9, 12.5}, {0.3, 3.7, 13.0}},
                 /*nopt=*/2, points);
  const int columns = comb ? 3 : 1;
  for (int k = 1; k <= points; ++k) {
    g.e(k) = -0.5 + 0.01 * k;
    std::vector<PairTable::Group> groups;
    for (int i = 1; i <= 3; ++i) {
      for (int j = comb ? i : 1; j <= columns; ++j) {
        const auto count = static_cast<std::size_t>((k * 5 + i * 3 + j) % 7);
        if (count > 0) groups.push_back({i, j, 0, count});
      }
    }
    std::size_t total = 0;
    for (PairTable::Group& group : groups) {
      group.first = total;
      total += group.count;
    }
    if (k % 3 == 0) {  // the last group's distances first
      std::size_t at = 0;
      for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        group->first = at;
        at += group->count;
      }
    }
    if (k % 3 == 1) total += 2;  // distances of no group at the end
    std::vector<double> xs;
    for (std::size_t s = 0; s < total; ++s) {
      xs.push_back(2.6 + 0.017 * static_cast<double>(s) + 0.003 * k);
    }
    g.pairs.add_point(groups, xs);
  }
  return g;
}

// Points of ten types with many short groups and now and then a long one,
// many of them larger than a batch, so that a large point's short groups
// join the batch between its long groups, or all its groups go on their
// own.
Globe large_points(bool comb, int points) {
  std::vector<std::array<double, 3>> types;
  for (int t = 0; t < 10; ++t) {
    types.push_back({0.2 + 0.03 * t, 2.9 + 0.1 * t, 11.0 + 0.2 * t});
  }
  Globe g = test_state(comb, types, /*nopt=*/2, points);
  const int columns = comb ? 10 : 1;
  for (int k = 1; k <= points; ++k) {
    g.e(k) = -0.5 + 0.01 * k;
    g.pairs.begin_point();
    for (int i = 1; i <= 10; ++i) {
      for (int j = comb ? i : 1; j <= columns; ++j) {
        int count = (k * 3 + i * 5 + j * 7) % 9;
        if ((i + j + k) % (comb ? 11 : 4) == 0) count = int(kLongGroup) + 100;
        std::vector<double> xs;
        for (int s = 0; s < count; ++s) {
          xs.push_back(2.6 + 0.009 * s + 0.004 * k + 0.05 * (i + j));
        }
        if (!xs.empty()) g.pairs.add_group(i, j, xs);
      }
    }
  }
  return g;
}

// The energy and the analytic sums of point k from one plain call per term
// in summation order.
double plain_point(const Form& form, const Globe& g, int k,
                   std::span<DerivativeSums> sums) {
  double f = 0.0;
  for (const PairTable::Group& group : g.pairs.groups(k)) {
    const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                 a = g.a(group.i, group.j);
    const bool own = group.i <= g.nopt && group.j == own_column(g, group.i);
    for (double x : g.pairs.distances(group)) {
      f = f + form.energy(d, r, a, x);
      if (!own) continue;
      DerivativeSums& s = sums[group.i - 1];
      s.fd = s.fd + form.dd(d, r, a, x);
      s.fr = s.fr + form.dr(d, r, a, x);
      s.fa = s.fa + form.da(d, r, a, x);
    }
  }
  return f;
}

bool same_bits(double p, double q) {
  return std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
}

// Every layout above, for the tests of the batches.
std::vector<Globe> batch_fixtures(bool comb) {
  std::vector<Globe> v;
  v.push_back(many_points(comb, 90));
  v.push_back(curves(comb));
  v.push_back(scattered_points(comb, 60));
  v.push_back(large_points(comb, 30));
  return v;
}

// Runs of points sharing their batches give each point the bits of the
// plain evaluation, however the range is cut.
TEST(PointBatches, SameBitsAsPlainPointByPoint) {
  for (const Form& form : forms()) {
    for (bool comb : {true, false}) {
      for (const Globe& g : batch_fixtures(comb)) {
        const int points = static_cast<int>(g.pairs.point_count());
        const std::size_t n = g.pairs.point_count(), nopt = 2;
        std::vector<double> want(n);
        std::vector<DerivativeSums> want_sums(n * nopt);
        for (int k = 1; k <= points; ++k) {
          want[k - 1] = plain_point(
              form, g, k, std::span(want_sums).subspan((k - 1) * nopt, nopt));
        }
        for (int cut : {1, 7, 40, points}) {
          for (bool derivatives : {false, true}) {
            std::vector<double> e(n, 99.0);
            std::vector<DerivativeSums> s(n * nopt, DerivativeSums{9, 9, 9});
            for (int first = 1; first <= points; first += cut) {
              const int last = std::min(points, first + cut - 1);
              model_energies(
                  form, first, last, g,
                  derivatives ? Derivatives::analytic : Derivatives::none,
                  e.data() + (first - 1), s.data() + (first - 1) * nopt);
            }
            for (std::size_t p = 0; p < n; ++p) {
              EXPECT_TRUE(same_bits(e[p], want[p]))
                  << form.name << " comb " << comb << " cut " << cut
                  << " point " << p + 1;
              for (std::size_t j = 0; derivatives && j < nopt; ++j) {
                const DerivativeSums& got = s[p * nopt + j];
                const DerivativeSums& w = want_sums[p * nopt + j];
                EXPECT_TRUE(same_bits(got.fd, w.fd) &&
                            same_bits(got.fr, w.fr) && same_bits(got.fa, w.fa))
                    << form.name << " comb " << comb << " cut " << cut
                    << " point " << p + 1 << " entry " << j + 1;
              }
            }
          }
        }
      }
    }
  }
}

// The sums of every group, as the least-squares rows take them: each
// group's three sums from one plain call per term, whatever the cut.
TEST(PointBatches, EveryGroupsSumsSameBitsAsPlain) {
  for (const Form& form : forms()) {
    for (bool comb : {true, false}) {
      for (const Globe& g : batch_fixtures(comb)) {
        const int points = static_cast<int>(g.pairs.point_count());
        std::vector<std::size_t> offsets = {0};
        for (int k = 1; k <= points; ++k) {
          offsets.push_back(offsets.back() + g.pairs.groups(k).size());
        }
        std::vector<double> want_e;
        std::vector<DerivativeSums> want;
        for (int k = 1; k <= points; ++k) {
          double f = 0.0;
          for (const PairTable::Group& group : g.pairs.groups(k)) {
            const double d = g.d(group.i, group.j), r = g.r(group.i, group.j),
                         a = g.a(group.i, group.j);
            DerivativeSums s;
            for (double x : g.pairs.distances(group)) {
              f = f + form.energy(d, r, a, x);
              s.fd = s.fd + form.dd(d, r, a, x);
              s.fr = s.fr + form.dr(d, r, a, x);
              s.fa = s.fa + form.da(d, r, a, x);
            }
            want.push_back(s);
          }
          want_e.push_back(f);
        }
        for (int cut : {1, 40, points}) {
          std::vector<double> e(want_e.size(), 99.0);
          std::vector<DerivativeSums> s(want.size());
          for (int first = 1; first <= points; first += cut) {
            const int last = std::min(points, first + cut - 1);
            std::vector<std::size_t> local;
            for (int k = first; k <= last + 1; ++k) {
              local.push_back(offsets[k - 1] - offsets[first - 1]);
            }
            form.add_point_group_sums(g, first, last, e.data() + (first - 1),
                                      s.data() + offsets[first - 1],
                                      local.data());
          }
          for (int k = 1; k <= points; ++k) {
            EXPECT_TRUE(same_bits(e[k - 1], want_e[k - 1]))
                << form.name << " comb " << comb << " cut " << cut << " point "
                << k;
            for (std::size_t i = offsets[k - 1]; i < offsets[k]; ++i) {
              EXPECT_TRUE(same_bits(s[i].fd, want[i].fd) &&
                          same_bits(s[i].fr, want[i].fr) &&
                          same_bits(s[i].fa, want[i].fa))
                  << form.name << " comb " << comb << " cut " << cut
                  << " point " << k << " group " << i - offsets[k - 1];
            }
          }
        }
      }
    }
  }
}

// The gradient and objective are the same bits on any number of threads.
TEST(PointBatches, GradientSameForEveryThreadCount) {
  for (const Form& form : forms()) {
    Globe g = many_points(true, 700);
    std::vector<double> first;
    for (int threads : {1, 2, 7, 15}) {
      set_thread_count(threads);
      const double objective = gradient(form, Derivatives::analytic, 0, g);
      std::vector<double> got = {objective, g.gd(1), g.gr(1), g.ga(1),
                                 g.gd(2),   g.gr(2), g.ga(2)};
      if (first.empty()) first = got;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same_bits(got[i], first[i]))
            << form.name << " threads " << threads << " value " << i;
      }
    }
    set_thread_count(0);
  }
}

// Above one block of points, each block's sums are added while the next
// is evaluated: the gradient and objective stay those of one sweep over
// the points in order, on every number of threads.
TEST(PointBatches, GradientOverSeveralBlocksAddsInPointOrder) {
  const int points = 2 * 65536 + 1234;
  Globe g = test_state(true, {{0.4, 3.4, 11.0}, {0.2, 2.9, 12.5}},
                       /*nopt=*/2, points);
  for (int k = 1; k <= points; ++k) {
    g.e(k) = -0.3 + 1e-6 * k;
    g.w(k) = 0.5 + 0.25 * (k % 3);
    g.pairs.begin_point();
    g.pairs.add_group(1, 1, std::vector<double>{3.1 + 1e-5 * k});
    g.pairs.add_group(1, 2, std::vector<double>{3.4, 2.9 + 2e-5 * (k % 97)});
    if (k % 5 != 0) {
      g.pairs.add_group(2, 2, std::vector<double>{3.6 - 1e-6 * k});
    }
  }
  const Form& form = forms()[0];
  std::vector<DerivativeSums> total(2);
  double objective = 0.0;
  for (int k = 1; k <= points; ++k) {
    std::vector<DerivativeSums> sums(2);
    const double residual = plain_point(form, g, k, sums) - g.e(k);
    for (std::size_t j = 0; j < 2; ++j) {
      total[j].fd = (sums[j].fd * residual) * g.w(k) + total[j].fd;
      total[j].fr = (sums[j].fr * residual) * g.w(k) + total[j].fr;
      total[j].fa = (sums[j].fa * residual) * g.w(k) + total[j].fa;
    }
    objective = objective + g.w(k) * (residual * residual);
  }
  const double n = static_cast<double>(static_cast<float>(points));
  const std::vector<double> want = {
      objective / (2.0 * n), total[0].fd / n, total[0].fr / n,
      total[0].fa / n,       total[1].fd / n, total[1].fr / n,
      total[1].fa / n};
  for (int threads : {1, 2, 7}) {
    set_thread_count(threads);
    const double got_objective = gradient(form, Derivatives::analytic, 0, g);
    const std::vector<double> got = {got_objective, g.gd(1), g.gr(1), g.ga(1),
                                     g.gd(2),       g.gr(2), g.ga(2)};
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same_bits(got[i], want[i]))
          << "threads " << threads << " value " << i;
    }
  }
  set_thread_count(0);
}

}  // namespace
}  // namespace tarnel
