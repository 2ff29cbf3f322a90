// The least-squares fit: the rules' derivatives and the residuals'
// Jacobian against central differences, and fits of data made from known
// parameters back to them.
#include "fitting/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "core/threads.h"
#include "fitting/folds.h"
#include "fitting/residuals.h"
#include "potentials/function.h"
#include "potentials/model.h"
#include "potentials/rule_derivatives.h"
#include "potentials/unlike_pairs.h"
#include "test_state.h"

namespace tarnel {
namespace {

// Central difference of f at x with relative step 1e-6.
template <class F>
double central(F f, double x) {
  const double h = 1e-6 * std::max(std::abs(x), 1.0);
  return (f(x + h) - f(x - h)) / (2.0 * h);
}

void expect_close(double analytic, double numerical, double scale) {
  EXPECT_NEAR(analytic, numerical, 1e-6 * std::max(std::abs(numerical), scale));
}

TEST(RuleDerivatives, AgreeWithCentralDifferences) {
  const double p = 1.3, q = 0.4;
  const RulePartials pd = cbr_d_partials(p, q), pr = cbr_r_partials(p, q);
  expect_close(pd.p, central([&](double v) { return cbr_d(v, q); }, p), 1e-9);
  expect_close(pd.q, central([&](double v) { return cbr_d(p, v); }, q), 1e-9);
  expect_close(pr.p, central([&](double v) { return cbr_r(v, q); }, p), 1e-9);
  expect_close(pr.q, central([&](double v) { return cbr_r(p, v); }, q), 1e-9);
  // By hand at p = q: both d partials are 2q^2/(2q)^2 = 1/2, both r
  // partials (3q^2 2q^2 - 2q^3 2q)/(4q^4) = 1/2.
  EXPECT_DOUBLE_EQ(cbr_d_partials(2.0, 2.0).p, 0.5);
  EXPECT_DOUBLE_EQ(cbr_r_partials(2.0, 2.0).q, 0.5);
  const double ai = 9.0, aj = 14.0, ri = 3.6, rj = 2.9, rij = 3.2;
  const ShapePartials s = cbr_a_partials(ai, aj, ri, rj, rij);
  expect_close(s.ai,
               central([&](double v) { return cbr_a(v, aj, ri, rj, rij); }, ai),
               1e-9);
  expect_close(s.aj,
               central([&](double v) { return cbr_a(ai, v, ri, rj, rij); }, aj),
               1e-9);
  expect_close(s.ri,
               central([&](double v) { return cbr_a(ai, aj, v, rj, rij); }, ri),
               1e-9);
  expect_close(s.rj,
               central([&](double v) { return cbr_a(ai, aj, ri, v, rij); }, rj),
               1e-9);
  expect_close(s.rij,
               central([&](double v) { return cbr_a(ai, aj, ri, rj, v); }, rij),
               1e-9);
}

// Parameters of two entries for each form: near a minimum of every form.
std::vector<std::array<double, 3>> truth(const Form& form) {
  const double a1 = form.name == "exp6" ? 13.0 : 9.0;
  const double a2 = form.name == "exp6" ? 15.0 : 11.0;
  return {{1.2, 3.6, a1}, {0.6, 3.1, a2}};
}

// Two entries, both fitted, `points` data points with distances on both
// sides of the wells (every index pair in combination-rule mode, unlike
// ones both ways round), energies from model_energy at `truth`.
// With `curves`, runs of four points file the same counts under the same
// groups (as the points of a curve do), and every ninth point none; the
// first point files one group only, so that its shape begins where the
// shape without groups that follows it does.
Globe synthetic(const Form& form, bool comb, int points = 24,
                bool weighted = false, bool curves = false) {
  Globe g = test_state(comb, truth(form), 2, points);
  for (int k = 1; k <= points; ++k) {
    g.pairs.begin_point();
    const int columns = comb ? 2 : 1;
    for (int i = 1; i <= 2 && !(curves && k % 9 == 2); ++i) {
      for (int j = 1; j <= columns && !(curves && k == 1 && i + j > 2); ++j) {
        std::vector<double> xs;
        const int count = 1 + ((curves ? k / 4 : k) + i + j) % 3;
        for (int c = 0; c < count; ++c) {
          xs.push_back(2.7 + 0.13 * ((k * 7 + c * 5 + i * 3 + j) % 23));
        }
        g.pairs.add_group(i, j, xs);
      }
    }
    if (weighted) g.w(k) = 0.2 + 0.05 * (k % 7);
  }
  for (int k = 1; k <= points; ++k) g.e(k) = model_energy(form, k, g);
  return g;
}

void perturb(Globe& g, double factor) {
  for (int j = 1; j <= g.nopt; ++j) {
    for (int p = 0; p < 3; ++p) entry_parameter(g, j, p) *= factor;
  }
  if (g.ifcombrul) refresh_unlike_pairs(g);
}

struct Mode {
  const char* form;
  bool comb;
};
std::vector<Mode> all_modes() {
  std::vector<Mode> out;
  for (const Form& f : forms()) {
    out.push_back({f.name.data(), false});
    out.push_back({f.name.data(), true});
  }
  return out;
}

TEST(Residuals, JacobianAgreesWithCentralDifferences) {
  for (const Mode& mode : all_modes()) {
    SCOPED_TRACE(std::string(mode.form) + (mode.comb ? " rules" : " pairs"));
    const Form& form = *find_form(mode.form);
    Globe g = synthetic(form, mode.comb, 12, true);
    perturb(g, 1.04);
    const std::size_t n = 12, width = 6;
    std::vector<double> res(n), rows(n * width);
    residuals_and_rows(form, g, res, rows);
    for (int j = 1; j <= 2; ++j) {
      for (int p = 0; p < 3; ++p) {
        double& x = entry_parameter(g, j, p);
        const double x0 = x;
        for (std::size_t k = 0; k < n; ++k) {
          const double numerical = central(
              [&](double v) {
                x = v;
                if (g.ifcombrul) refresh_unlike_pairs(g);
                std::vector<double> r(n);
                residuals_and_rows(form, g, r, {});
                return r[k];
              },
              x0);
          expect_close(rows[k * width + 3 * (j - 1) + p], numerical, 1e-6);
        }
        x = x0;
        if (g.ifcombrul) refresh_unlike_pairs(g);
      }
    }
  }
}

// The batched rows of a run of points (across the chunk of a few hundred
// that the rows are made in) and of every point against residual_row,
// point by point: the same bits, in both modes and every form, for points
// of changing shapes and for curves with points without distances between.
TEST(Residuals, BatchedRowsHaveTheBitsOfThePointByPointOnes) {
  for (const auto& [mode, curves] : [] {
         std::vector<std::pair<Mode, bool>> v;
         for (const Mode& m : all_modes()) v.push_back({m, false});
         for (const Mode& m : all_modes()) v.push_back({m, true});
         return v;
       }()) {
    SCOPED_TRACE(std::string(mode.form) + (mode.comb ? " rules" : " pairs") +
                 (curves ? ", curves" : ""));
    const Form& form = *find_form(mode.form);
    const std::size_t n = 300, width = 6;
    Globe g = synthetic(form, mode.comb, static_cast<int>(n), true, curves);
    perturb(g, 1.04);
    std::vector<double> res(n), rows(n * width);
    residuals_and_rows(form, g, res, rows);
    std::vector<double> batched(n - 9), batched_rows((n - 9) * width);
    ResidualRows(form, g).run(10, static_cast<int>(n), batched, batched_rows);
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<double> row(width);
      const double r = residual_row(form, static_cast<int>(k + 1), g, row);
      ASSERT_EQ(res[k], r) << k;
      if (k >= 9) {
        ASSERT_EQ(batched[k - 9], r) << k;
      }
      for (std::size_t c = 0; c < width; ++c) {
        ASSERT_EQ(rows[k * width + c], row[c]) << k;
        if (k >= 9) {
          ASSERT_EQ(batched_rows[(k - 9) * width + c], row[c]) << k;
        }
      }
    }
  }
}

// The least-squares account of a fit with the common words beside it.
struct Fitted : LeastSquaresDetails {
  std::string reason;
  std::vector<std::string> warnings;
  FitEnd end = FitEnd::none;
  // The objective the fit minimised, at its end.
  double objective() const {
    return starts[static_cast<std::size_t>(best_start)].objective_after;
  }
};

using Ranges = std::vector<std::array<Bound, 3>>;

// A fit from a perturbed start; the log goes to a scratch file.
Fitted fit(const Form& form, Globe& g, LeastSquaresSettings ls = {},
           const Ranges& ranges = {}, std::vector<int> groups = {}) {
  FitSettings settings;
  settings.maxstep = 200;
  settings.ls = ls;
  std::FILE* out = std::tmpfile();
  FitResult r;
  {
    Log log(out);
    r = least_squares({form, g, {"A", "B"}, ranges, {}, {}, std::move(groups)},
                      settings, log);
  }
  std::fclose(out);
  Fitted f;
  static_cast<LeastSquaresDetails&>(f) =
      std::get<LeastSquaresDetails>(r.details);
  f.reason = r.reason;
  f.warnings = r.warnings;
  f.end = r.end;
  return f;
}

void expect_truth(const Form& form, const Globe& g, double rel = 1e-8) {
  const auto t = truth(form);
  for (int j = 1; j <= 2; ++j) {
    for (int p = 0; p < 3; ++p) {
      if (p == 2 && !form.has_shape) continue;
      const double want = t[static_cast<std::size_t>(j - 1)][p];
      EXPECT_NEAR(entry_parameter(g, j, p), want, rel * want)
          << "entry " << j << " parameter " << p;
    }
  }
}

TEST(LeastSquares, RecoversTheParametersOfEveryFormInBothModes) {
  for (const Mode& mode : all_modes()) {
    for (bool weighted : {false, true}) {
      SCOPED_TRACE(std::string(mode.form) + (mode.comb ? " rules" : " pairs") +
                   (weighted ? " weighted" : ""));
      const Form& form = *find_form(mode.form);
      Globe g = synthetic(form, mode.comb, 24, weighted);
      perturb(g, 1.05);
      const Fitted r = fit(form, g);
      expect_truth(form, g);
      EXPECT_LT(r.rmse_after, 1e-8);
      EXPECT_GT(r.rmse_before, 1e-3);
      EXPECT_EQ(r.names.size(), form.has_shape ? 6u : 4u);
    }
  }
}

TEST(LeastSquares, EveryLossRecoversExactData) {
  const Form& form = *find_form("morse");
  for (Loss loss : {Loss::linear, Loss::huber, Loss::soft_l1, Loss::cauchy}) {
    Globe g = synthetic(form, true);
    perturb(g, 1.05);
    LeastSquaresSettings ls;
    ls.loss = loss;
    ls.loss_scale = 0.01;
    fit(form, g, ls);
    expect_truth(form, g, 1e-7);
  }
}

// One reference energy far off: the robust losses follow the other points,
// the linear one is pulled away.
TEST(LeastSquares, RobustLossesResistAnOutlier) {
  const Form& form = *find_form("morse");
  auto error_with = [&](Loss loss) {
    Globe g = synthetic(form, false, 30);
    g.e(7) = g.e(7) + 50.0;
    perturb(g, 1.02);
    LeastSquaresSettings ls;
    ls.loss = loss;
    ls.loss_scale = 1.0;
    fit(form, g, ls);
    double worst = 0;
    const auto t = truth(form);
    for (int j = 1; j <= 2; ++j) {
      for (int p = 0; p < 3; ++p) {
        const double want = t[static_cast<std::size_t>(j - 1)][p];
        worst =
            std::max(worst, std::abs(entry_parameter(g, j, p) - want) / want);
      }
    }
    return worst;
  };
  const double linear = error_with(Loss::linear);
  EXPECT_GT(linear, 1e-3);
  for (Loss loss : {Loss::huber, Loss::soft_l1, Loss::cauchy}) {
    EXPECT_LT(error_with(loss), 0.2 * linear) << static_cast<int>(loss);
  }
}

// sigma^2 (J^T W J)^-1 with J from central differences and an explicit
// inverse, on data with a deterministic disturbance.
// The standard errors of the sandwich A^-1 M A^-1 n/(n - 1) with every
// point a cluster of its own: A = J^T J, M = sum_k r_k^2 J_k J_k^T (jac n x
// m, row by row), the inverse by Gauss-Jordan elimination.
std::vector<double> sandwich_errors(const std::vector<double>& jac,
                                    const std::vector<double>& res, int n,
                                    int m) {
  std::vector<double> a(m * 2 * m, 0.0), meat(m * m, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < m; ++l) {
      for (int k = 0; k < n; ++k) {
        a[i * 2 * m + l] += jac[k * m + i] * jac[k * m + l];
        meat[i * m + l] += res[k] * res[k] * jac[k * m + i] * jac[k * m + l];
      }
    }
    a[i * 2 * m + m + i] = 1.0;
  }
  for (int c = 0; c < m; ++c) {
    const double pivot = a[c * 2 * m + c];
    for (int l = 0; l < 2 * m; ++l) a[c * 2 * m + l] /= pivot;
    for (int i = 0; i < m; ++i) {
      if (i == c) continue;
      const double f = a[i * 2 * m + c];
      for (int l = 0; l < 2 * m; ++l) a[i * 2 * m + l] -= f * a[c * 2 * m + l];
    }
  }
  std::vector<double> se(m);
  for (int i = 0; i < m; ++i) {
    double v = 0;
    for (int p = 0; p < m; ++p) {
      for (int q = 0; q < m; ++q) {
        v += a[i * 2 * m + m + p] * meat[p * m + q] * a[q * 2 * m + m + i];
      }
    }
    se[i] = std::sqrt(v * n / (n - 1));
  }
  return se;
}

TEST(LeastSquares, StandardErrorsFromTheCovariance) {
  const Form& form = *find_form("morse42");
  Globe g = synthetic(form, true, 40);
  for (int k = 1; k <= 40; ++k) g.e(k) = g.e(k) + 0.01 * ((k * 37 % 11) - 5);
  const Fitted r = fit(form, g);
  const int m = 6, n = 40;
  std::vector<double> jac(static_cast<std::size_t>(n * m)), res(n);
  residuals_and_rows(form, g, res, {});
  for (int c = 0; c < m; ++c) {
    double& x = entry_parameter(g, c / 3 + 1, c % 3);
    const double x0 = x;
    for (int k = 0; k < n; ++k) {
      jac[static_cast<std::size_t>(k * m + c)] = central(
          [&](double v) {
            x = v;
            refresh_unlike_pairs(g);
            std::vector<double> rr(n);
            residuals_and_rows(form, g, rr, {});
            return rr[static_cast<std::size_t>(k)];
          },
          x0);
    }
    x = x0;
    refresh_unlike_pairs(g);
  }
  // J^T J and its inverse by Gauss-Jordan elimination.
  std::vector<double> a(m * 2 * m, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < m; ++l) {
      for (int k = 0; k < n; ++k) {
        a[i * 2 * m + l] += jac[k * m + i] * jac[k * m + l];
      }
    }
    a[i * 2 * m + m + i] = 1.0;
  }
  for (int c = 0; c < m; ++c) {
    const double pivot = a[c * 2 * m + c];
    for (int l = 0; l < 2 * m; ++l) a[c * 2 * m + l] /= pivot;
    for (int i = 0; i < m; ++i) {
      if (i == c) continue;
      const double f = a[i * 2 * m + c];
      for (int l = 0; l < 2 * m; ++l) a[i * 2 * m + l] -= f * a[c * 2 * m + l];
    }
  }
  double wrr = 0;
  for (double v : res) wrr += v * v;
  const double sigma2 = wrr / (n - m);
  EXPECT_NEAR(r.sigma2, sigma2, 1e-10 * sigma2);
  ASSERT_EQ(r.standard_errors.size(), 6u);
  const std::vector<double> robust = sandwich_errors(jac, res, n, m);
  for (int i = 0; i < m; ++i) {
    const double se = robust[static_cast<std::size_t>(i)];
    EXPECT_NEAR(r.standard_errors[static_cast<std::size_t>(i)], se, 1e-4 * se);
    EXPECT_NEAR(r.correlations[static_cast<std::size_t>(i * m + i)], 1.0,
                1e-12);
  }
  EXPECT_TRUE(r.undetermined.empty());
  EXPECT_GT(r.condition, 1.0);
}

// Pair mode, 12 points whose distances are all filed under entry A; entry
// B is optimised but has none. Energies from the true parameters.
Globe only_the_first_entry_has_data(const Form& form) {
  Globe g = test_state(false, truth(form), 2, 12);
  for (int k = 1; k <= 12; ++k) {
    g.pairs.begin_point();
    const double xs[] = {2.9 + 0.2 * k, 3.3 + 0.1 * k};
    g.pairs.add_group(1, 1, xs);
  }
  for (int k = 1; k <= 12; ++k) g.e(k) = model_energy(form, k, g);
  return g;
}

TEST(LeastSquares, ParametersTheDataDoNotReachAreNamedUndetermined) {
  // Pair mode, entry B is optimised but has no distances anywhere.
  const Form& form = *find_form("morse");
  Globe g = only_the_first_entry_has_data(form);
  perturb(g, 1.03);
  const Fitted r = fit(form, g);
  EXPECT_EQ(r.undetermined, (std::vector<std::string>{"B d", "B r", "B a"}));
  EXPECT_TRUE(std::isinf(r.condition));
  EXPECT_TRUE(std::isnan(r.standard_errors[3]));
  EXPECT_NEAR(entry_parameter(g, 1, 1), 3.6, 1e-8 * 3.6);
}

TEST(LeastSquares, BoundHeldFixedKeptAndStartMovedInside) {
  const Form& form = *find_form("morse");
  Globe g = synthetic(form, true);
  perturb(g, 1.05);
  Ranges ranges(2, form.bounds);
  ranges[0][1] = Bound{0.5, 3.5, false};  // A r below its true 3.6
  ranges[1][2].fixed = true;              // B a stays at its start
  entry_parameter(g, 1, 1) = 20.0;           // start outside the range
  refresh_unlike_pairs(g);
  const double b_a = entry_parameter(g, 2, 2);
  const Fitted r = fit(form, g, {}, ranges);
  EXPECT_EQ(entry_parameter(g, 1, 1), 3.5);
  EXPECT_EQ(entry_parameter(g, 2, 2), b_a);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("A r"), std::string::npos);
  EXPECT_EQ(r.at_bound, std::vector<std::string>{"A r"});
  // The data pull A r up, out of its range.
  EXPECT_EQ(r.beyond_bound, std::vector<std::string>{"A r"});
  EXPECT_EQ(r.names.size(), 5u);
}

TEST(LeastSquares, SameBitsForAnyThreadCount) {
  const Form& form = *find_form("exp6");
  std::vector<std::vector<double>> values;
  for (int threads : {1, 2, 7}) {
    set_thread_count(threads);
    Globe g = synthetic(form, true, 200, true);
    perturb(g, 1.1);
    LeastSquaresSettings ls;
    ls.starts = 3;
    ls.seed = 5;
    const Fitted r = fit(form, g, ls);
    std::vector<double> v = r.values;
    v.insert(v.end(), r.costs.begin(), r.costs.end());
    v.insert(v.end(), r.standard_errors.begin(), r.standard_errors.end());
    values.push_back(v);
  }
  set_thread_count(0);
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(values[0], values[2]);
}

TEST(LeastSquares, NonFiniteStartsNeverWin) {
  // A distance of zero makes every lj energy infinite: no start is finite.
  const Form& form = *find_form("lj");
  Globe g = synthetic(form, false, 4);
  g.pairs.begin_point();
  const double zero[] = {0.0};
  g.pairs.add_group(1, 1, zero);
  g.nmole = 5;
  g.e.push_back(0.0);
  g.w.push_back(1.0);
  g.eq.push_back(0.0);
  LeastSquaresSettings ls;
  ls.starts = 3;
  const Fitted r = fit(form, g, ls);
  ASSERT_EQ(r.starts.size(), 3u);
  for (const StartReport& s : r.starts) EXPECT_FALSE(s.finite);
  EXPECT_TRUE(r.reason.starts_with("no start reached a finite objective"))
      << r.reason;
}

TEST(LeastSquares, ADivergingStartAmongSeveralIsReportedAndLoses) {
  // exp6 at a = 6 divides by zero: the table's start is outside the model's
  // domain, the perturbed ones (a from 4.2 to 7.8, kept in [5, 7]) are not.
  const Form& form = *find_form("exp6");
  Globe g = synthetic(form, false);
  entry_parameter(g, 1, 2) = 6.0;
  Ranges ranges(2, form.bounds);
  ranges[0][2] = Bound{5.0, 7.0, false};
  LeastSquaresSettings ls;
  ls.starts = 4;
  ls.seed = 11;
  const Fitted r = fit(form, g, ls, ranges);
  ASSERT_EQ(r.starts.size(), 4u);
  EXPECT_FALSE(r.starts[0].finite);
  EXPECT_NE(r.best_start, 0);
  EXPECT_TRUE(r.starts[static_cast<std::size_t>(r.best_start)].finite);
  EXPECT_TRUE(std::isfinite(r.rmse_after));
  EXPECT_FALSE(std::isfinite(r.starts[0].objective_before));
}

// Energies of morse with derivatives that are not numbers: residuals
// finite, Jacobian not.
double no_derivatives(double f, DerivativeSums& sums, double d, double r,
                      double a, std::span<const double> xs) {
  sums.fd = sums.fr = sums.fa = std::nan("");
  return find_form("morse")->add_energies(f, d, r, a, xs);
}

// The same for the batched sums of every group.
void no_group_derivatives(const Globe& g, int first, int last,
                          double* energies, DerivativeSums* sums,
                          const std::size_t* offsets) {
  find_form("morse")->add_point_group_sums(g, first, last, energies, sums,
                                           offsets);
  const std::size_t n = static_cast<std::size_t>(last - first + 1);
  for (std::size_t i = 0; i < offsets[n]; ++i) {
    sums[i].fd = sums[i].fr = sums[i].fa = std::nan("");
  }
}

TEST(LeastSquares, AJacobianThatIsNotFiniteIsNamedQuietly) {
  Form form = *find_form("morse");
  form.add_energies_and_derivatives = no_derivatives;
  form.add_point_group_sums = no_group_derivatives;
  Globe g = synthetic(form, true);
  perturb(g, 1.05);
  testing::internal::CaptureStderr();
  LeastSquaresSettings one;
  one.starts = 1;
  const Fitted r = fit(form, g, one);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.reason, "the Jacobian is not finite at the start");
  ASSERT_EQ(r.starts.size(), 1u);
  EXPECT_FALSE(r.starts[0].finite);
  EXPECT_TRUE(std::isfinite(r.starts[0].objective_before));
}

TEST(LeastSquares, ObjectiveGradientAgreesWithDifferencesOfTheObjective) {
  for (bool comb : {false, true}) {
    const Form& form = *find_form("morse42");
    Globe g = synthetic(form, comb, 16, true);
    perturb(g, 1.03);
    objective_gradient(form, g);
    const double analytic[] = {g.gd(1), g.gr(1), g.ga(1)};
    for (int p = 0; p < 3; ++p) {
      double& x = entry_parameter(g, 1, p);
      const double x0 = x;
      const double numerical = central(
          [&](double v) {
            x = v;
            if (g.ifcombrul) refresh_unlike_pairs(g);
            std::vector<double> r(16);
            residuals_and_rows(form, g, r, {});
            double s = 0;
            for (double e : r) s += e * e;
            return s / 32.0;
          },
          x0);
      x = x0;
      if (g.ifcombrul) refresh_unlike_pairs(g);
      expect_close(analytic[p], numerical, 1e-6);
    }
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Pair mode, entries A and B each alone in its own points (A in 1..12, B
// in 13..24), so that each entry's optimum does not depend on the other's.
Globe separate(const Form& form) {
  Globe g = test_state(false, truth(form), 2, 24);
  for (int k = 1; k <= 24; ++k) {
    g.pairs.begin_point();
    const int i = k <= 12 ? 1 : 2;
    const double xs[] = {2.6 + 0.17 * (k % 12), 3.2 + 0.11 * (k % 12)};
    g.pairs.add_group(i, 1, xs);
  }
  for (int k = 1; k <= 24; ++k) g.e(k) = model_energy(form, k, g);
  return g;
}

// A's d and a fixed at the truth and its r bounded below its true 3.6:
// the objective in A r alone grows away from 3.6, so its optimum is the
// bound 3.4, where the gradient points outwards; B's data are exact, its
// optimum the truth.
Ranges bound_below_truth(const Form& form) {
  Ranges ranges(2, form.bounds);
  ranges[0][0].fixed = true;
  ranges[0][2].fixed = true;
  ranges[0][1] = Bound{0.5, 3.4, false};
  return ranges;
}

TEST(LeastSquaresOptimality, AnOptimumOnItsBoundIsReachedAndKept) {
  const Form& form = *find_form("morse");
  Globe g = separate(form);
  const auto t = truth(form);
  entry_parameter(g, 1, 1) = 3.3;  // A r inside its range
  for (int p = 0; p < 3; ++p) entry_parameter(g, 2, p) *= 1.05;
  const Fitted first = fit(form, g, {}, bound_below_truth(form));
  EXPECT_EQ(first.end, FitEnd::converged) << first.reason;
  EXPECT_EQ(entry_parameter(g, 1, 1), 3.4);
  // B's share of the objective is tiny beside A's misfit: optimality
  // relative to the objective leaves B this close to its truth.
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(entry_parameter(g, 2, p), t[1][p], 1e-5 * t[1][p]) << p;
  }
  EXPECT_EQ(first.at_bound, std::vector<std::string>{"A r"});
  EXPECT_LE(first.projected_gradient, first.tolerance);
  // From its own result, the fit finds nothing lower.
  const Fitted again = fit(form, g, {}, bound_below_truth(form));
  EXPECT_EQ(again.end, FitEnd::converged) << again.reason;
  EXPECT_GE(again.objective(), first.objective() * (1.0 - 1e-9));
}

// The standard errors of B from sigma^2 (J^T J)^-1 with J from central
// differences over B's parameters only, A r held on its bound: not in p,
// no error of its own.
TEST(LeastSquaresOptimality, ErrorsHoldTheActiveBoundFixed) {
  const Form& form = *find_form("morse");
  Globe g = separate(form);
  for (int k = 1; k <= 24; ++k) g.e(k) = g.e(k) + 0.002 * ((k * 37 % 11) - 5);
  entry_parameter(g, 1, 1) = 3.3;
  const Fitted r = fit(form, g, {}, bound_below_truth(form));
  ASSERT_EQ(r.end, FitEnd::converged) << r.reason;
  ASSERT_EQ(r.names, (std::vector<std::string>{"A r", "B d", "B r", "B a"}));
  const int n = 24, m = 3;
  std::vector<double> res(n), jac(n * m);
  residuals_and_rows(form, g, res, {});
  for (int c = 0; c < m; ++c) {
    double& x = entry_parameter(g, 2, c);
    const double x0 = x;
    for (int k = 0; k < n; ++k) {
      jac[static_cast<std::size_t>(k * m + c)] = central(
          [&](double v) {
            x = v;
            std::vector<double> rr(n);
            residuals_and_rows(form, g, rr, {});
            return rr[static_cast<std::size_t>(k)];
          },
          x0);
    }
    x = x0;
  }
  double wrr = 0;
  for (double v : res) wrr += v * v;
  const double sigma2 = wrr / (n - m);
  EXPECT_NEAR(r.sigma2, sigma2, 1e-9 * sigma2);
  EXPECT_TRUE(std::isnan(r.standard_errors[0]));
  const std::vector<double> robust = sandwich_errors(jac, res, n, m);
  for (int i = 0; i < m; ++i) {
    const double se = robust[static_cast<std::size_t>(i)];
    EXPECT_NEAR(r.standard_errors[static_cast<std::size_t>(i + 1)], se,
                1e-4 * se)
        << r.names[static_cast<std::size_t>(i + 1)];
  }
}

TEST(LeastSquaresOptimality, NoErrorsForAFitThatDidNotConverge) {
  const Form& form = *find_form("morse");
  Globe g = synthetic(form, true);
  perturb(g, 1.2);
  LeastSquaresSettings ls;
  ls.max_iterations = 2;
  const Fitted r = fit(form, g, ls);
  EXPECT_EQ(r.end, FitEnd::not_converged);
  EXPECT_TRUE(r.reason.starts_with("did not converge (iteration limit"))
      << r.reason;
  for (double se : r.standard_errors) EXPECT_TRUE(std::isnan(se));
  EXPECT_EQ(r.covariance, "none: the fit did not converge");
}

LeastSquaresSettings with_priors(std::vector<std::array<Prior, 3>> priors) {
  LeastSquaresSettings ls;
  ls.prior = true;
  ls.priors = std::move(priors);
  return ls;
}

TEST(Priors, AParameterWithoutDataGoesToTheCentre) {
  // Entry B has no distances: its parameters follow their priors alone.
  const Form& form = *find_form("morse");
  Globe g = only_the_first_entry_has_data(form);
  const double centres[3] = {0.9, 3.3, 10.0};
  std::vector<std::array<Prior, 3>> priors(2);
  for (int p = 0; p < 3; ++p) priors[1][p] = Prior{centres[p], 0.5};
  const Fitted r = fit(form, g, with_priors(priors));
  EXPECT_EQ(r.end, FitEnd::converged) << r.reason;
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(entry_parameter(g, 2, p), centres[p], 1e-6 * centres[p]);
  }
  // A's exact data are met: the prior of A centred on its start moves A
  // only as far as the data allow, which is not at all.
  EXPECT_NEAR(entry_parameter(g, 1, 1), 3.6, 1e-6);
  EXPECT_EQ(r.prior_centres.size(), 6u);
}

TEST(Priors, StrongDataMoveLittle) {
  // Exact data with weights 1e4: a prior centred at 1.5 times the truth
  // and of width 1 costs at most (1/2) (ln 1.5)^2 per parameter, about
  // 0.08; the data pull back harder than that by orders.
  const Form& form = *find_form("morse");
  Globe g = synthetic(form, true, 40, false);
  for (int k = 1; k <= 40; ++k) g.w(k) = 1e4;
  const auto t = truth(form);
  std::vector<std::array<Prior, 3>> priors(2);
  for (int j = 0; j < 2; ++j) {
    for (int p = 0; p < 3; ++p) priors[j][p] = Prior{1.5 * t[j][p], 1.0};
  }
  perturb(g, 1.05);
  const Fitted r = fit(form, g, with_priors(priors));
  EXPECT_EQ(r.end, FitEnd::converged) << r.reason;
  expect_truth(form, g, 1e-3);
  // Exact data leave no residual variance: the prior's weight is its
  // floor, 1e-4 of the mean square weighted energy, and its share of the
  // objective that weight over n times at most (1/2) (ln 1.5)^2 each.
  double mean_square = 0;
  for (int k = 1; k <= 40; ++k) mean_square += g.w(k) * g.e(k) * g.e(k);
  mean_square /= 40;
  EXPECT_NEAR(r.prior_weight, 1e-4 * mean_square, 1e-12 * mean_square);
  EXPECT_GT(r.prior_objective, 0.0);
  EXPECT_LT(r.prior_objective, r.prior_weight / 40 * 6 * 0.5 *
                                   std::log(1.5) * std::log(1.5));
}

// Combination rules; B is met only in A-B pairs, whose reference energies
// are those of a well 2.5 times as deep as A's (A's d held at its truth):
// the rule 2 dA dB / (dA + dB) never reaches it, so the bare objective
// sends B's d off towards infinity; the default prior keeps it near its
// start.
TEST(Priors, ATypeOnlyInUnlikePairsStaysNearItsStart) {
  const Form& form = *find_form("morse");
  Globe g = test_state(true, truth(form), 2, 30);
  for (int k = 1; k <= 30; ++k) {
    g.pairs.begin_point();
    const double xs[] = {2.8 + 0.07 * k};
    const double ys[] = {3.0 + 0.06 * k};
    g.pairs.add_group(1, 1, xs);
    g.pairs.add_group(1, 2, ys);
  }
  const double start_d = entry_parameter(g, 2, 0);
  for (int k = 1; k <= 30; ++k) {
    Globe deep = g;
    deep.d(1, 2) = deep.d(2, 1) = 2.5 * g.d(1, 1);
    g.e(k) = model_energy(form, k, deep);
  }
  Ranges ranges(2, form.bounds);
  ranges[0][0].fixed = true;
  Globe bare = g;
  fit(form, bare, {}, ranges);
  EXPECT_GT(entry_parameter(bare, 2, 0), 100 * start_d);
  LeastSquaresSettings ls;
  ls.prior = true;
  const Fitted r = fit(form, g, ls, ranges);
  EXPECT_LT(entry_parameter(g, 2, 0), 20 * start_d);
  EXPECT_GT(r.prior_objective, 0.0);
}


// Noise that is the same on every run: sd about 0.03 of the energies'
// scale here.
void add_noise(Globe& g, double size) {
  for (int k = 1; k <= g.nmole; ++k) {
    g.e(k) = g.e(k) + size * (((k * 37 + 11) % 17) - 8) / 8.0;
  }
}

TEST(Priors, TheSameDataInAnotherUnitGiveTheSameParameters) {
  // Energies and well depths in kcal/mol: the data's sum of squares and
  // the prior's weight, a residual variance, scale alike.
  const Form& form = *find_form("morse");
  Globe kj = synthetic(form, true, 40);
  add_noise(kj, 0.05);
  perturb(kj, 1.3);
  Globe kcal = kj;
  for (int k = 1; k <= kcal.nmole; ++k) kcal.e(k) = kcal.e(k) / 4.184;
  for (int j = 1; j <= kcal.nopt; ++j) {
    entry_parameter(kcal, j, 0) = entry_parameter(kcal, j, 0) / 4.184;
  }
  refresh_unlike_pairs(kcal);
  LeastSquaresSettings ls;
  ls.prior = true;
  const Fitted a = fit(form, kj, ls), b = fit(form, kcal, ls);
  ASSERT_EQ(a.end, FitEnd::converged) << a.reason;
  ASSERT_EQ(b.end, FitEnd::converged) << b.reason;
  EXPECT_NEAR(b.prior_weight * 4.184 * 4.184, a.prior_weight,
              1e-9 * a.prior_weight);
  for (int j = 1; j <= 2; ++j) {
    for (int p = 0; p < 3; ++p) {
      const double want = entry_parameter(kj, j, p);
      const double got =
          entry_parameter(kcal, j, p) * (p == 0 ? 4.184 : 1.0);
      // Both ends lie where the solve stops, a relative change of the
      // objective below 1e-12: along B's flat directions that leaves some
      // 1e-9 of the parameter.
      EXPECT_NEAR(got, want, 1e-8 * want) << "entry " << j << " " << p;
    }
  }
}

TEST(Priors, ThePriorsPullFadesAsThePointsGrow) {
  // The same 30 noisy points once and ten times over: the residual
  // variance stays, the prior's share of the objective falls tenfold, and
  // so does (near the optimum, linearly) the shift it makes from the bare
  // fit's parameters.
  const Form& form = *find_form("morse");
  Globe once = synthetic(form, true, 30);
  add_noise(once, 0.1);
  std::vector<int> copies(30, 10);
  Globe many = training_points(once, copies);
  LeastSquaresSettings with, bare;
  with.prior = true;
  std::vector<std::array<Prior, 3>> off(2);
  for (auto& e : off) e[1] = Prior{3.0, 0.08};  // r pulled towards 3
  with.priors = off;
  Globe bare_once = once;
  ASSERT_EQ(fit(form, bare_once, bare).end, FitEnd::converged);
  const Fitted one = fit(form, once, with), ten = fit(form, many, with);
  ASSERT_EQ(one.end, FitEnd::converged) << one.reason;
  ASSERT_EQ(ten.end, FitEnd::converged) << ten.reason;
  // The sum of squares per point stays; the degrees of freedom are 24 of
  // 30 and 294 of 300.
  EXPECT_NEAR(ten.prior_sigma2 * 294 / 300, one.prior_sigma2 * 24 / 30,
              0.02 * one.prior_sigma2);
  for (int j = 1; j <= 2; ++j) {
    const double shift_one =
        entry_parameter(once, j, 1) - entry_parameter(bare_once, j, 1);
    const double shift_ten =
        entry_parameter(many, j, 1) - entry_parameter(bare_once, j, 1);
    EXPECT_NE(shift_one, 0.0);
    EXPECT_NEAR(shift_ten / shift_one, 0.1, 0.03) << "entry " << j;
  }
}

TEST(LeastSquares, ErrorsClusteredByCurve) {
  // Curves of four points: the meat sums each curve's J^T r before its
  // outer product, with G/(G-1) for G curves.
  const Form& form = *find_form("morse42");
  Globe g = synthetic(form, true, 40);
  add_noise(g, 0.02);
  std::vector<int> groups;
  for (int k = 0; k < 40; ++k) groups.push_back(k / 4);
  const Fitted r = fit(form, g, {}, {}, groups);
  ASSERT_EQ(r.end, FitEnd::converged) << r.reason;
  const int m = 6, n = 40, curves = 10;
  std::vector<double> jac(static_cast<std::size_t>(n * m)), res(n);
  residuals_and_rows(form, g, res, {});
  for (int c = 0; c < m; ++c) {
    double& x = entry_parameter(g, c / 3 + 1, c % 3);
    const double x0 = x;
    for (int k = 0; k < n; ++k) {
      jac[static_cast<std::size_t>(k * m + c)] = central(
          [&](double v) {
            x = v;
            refresh_unlike_pairs(g);
            std::vector<double> rr(n);
            residuals_and_rows(form, g, rr, {});
            return rr[static_cast<std::size_t>(k)];
          },
          x0);
    }
    x = x0;
    refresh_unlike_pairs(g);
  }
  // Per curve, the sum of its points' r J.
  std::vector<double> rows(static_cast<std::size_t>(curves * m), 0.0);
  for (int k = 0; k < n; ++k) {
    for (int c = 0; c < m; ++c) {
      rows[static_cast<std::size_t>((k / 4) * m + c)] +=
          res[static_cast<std::size_t>(k)] * jac[static_cast<std::size_t>(k * m + c)];
    }
  }
  const std::vector<double> point_se = sandwich_errors(jac, res, n, m);
  // The bread from every point, the meat from the curves' sums.
  std::vector<double> a(m * 2 * m, 0.0), meat(m * m, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int l = 0; l < m; ++l) {
      for (int k = 0; k < n; ++k) a[i * 2 * m + l] += jac[k * m + i] * jac[k * m + l];
      for (int c = 0; c < curves; ++c) meat[i * m + l] += rows[c * m + i] * rows[c * m + l];
    }
    a[i * 2 * m + m + i] = 1.0;
  }
  for (int c = 0; c < m; ++c) {
    const double pivot = a[c * 2 * m + c];
    for (int l = 0; l < 2 * m; ++l) a[c * 2 * m + l] /= pivot;
    for (int i = 0; i < m; ++i) {
      if (i == c) continue;
      const double f = a[i * 2 * m + c];
      for (int l = 0; l < 2 * m; ++l) a[i * 2 * m + l] -= f * a[c * 2 * m + l];
    }
  }
  for (int i = 0; i < m; ++i) {
    double v = 0;
    for (int p = 0; p < m; ++p) {
      for (int q = 0; q < m; ++q) {
        v += a[i * 2 * m + m + p] * meat[p * m + q] * a[q * 2 * m + m + i];
      }
    }
    const double se = std::sqrt(v * curves / (curves - 1));
    EXPECT_NEAR(r.standard_errors[static_cast<std::size_t>(i)], se, 1e-4 * se);
    // Not the errors of points on their own.
    EXPECT_GT(std::abs(se - point_se[static_cast<std::size_t>(i)]), 1e-3 * se);
  }
  EXPECT_TRUE(r.covariance.starts_with("sandwich, clustered by curve (10 curves)"))
      << r.covariance;
  EXPECT_EQ(r.starts_at_best, 8);
}
}  // namespace
}  // namespace tarnel
