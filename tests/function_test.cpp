// The potential forms, their derivatives, the numerical derivative and the
// combination rules, at points where the value is known in closed form.
#include "potentials/function.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

#include "potentials/deviation.h"
#include "potentials/group_sums.h"
#include "potentials/kernels.h"

namespace tarnel {
namespace {

const Form& row(const char* name) { return *find_form(name); }

TEST(Powint, RepeatedSquaring) {
  EXPECT_EQ(powint(2.0, 12), 4096.0);
  EXPECT_EQ(powint(3.0, 0), 1.0);
  EXPECT_EQ(powint(-2.0, 5), -32.0);
  const double v = 1.1;
  EXPECT_EQ(powint(v, 6), (v * v) * ((v * v) * (v * v)));
  EXPECT_EQ(powint(v, 12),
            ((v * v) * (v * v)) * (((v * v) * (v * v)) * ((v * v) * (v * v))));
}

TEST(Forms, WellDepthAtTheEquilibriumDistance) {
  // a = 12 makes both exp6 coefficients exact (1 and 2).
  for (const Form& form : forms()) {
    EXPECT_EQ(form.energy(0.7, 3.2, 12.0, 3.2), -0.7) << form.name;
    EXPECT_EQ(form.dd(0.7, 3.2, 12.0, 3.2), -1.0) << form.name;
    EXPECT_EQ(form.dr(0.7, 3.2, 12.0, 3.2), 0.0) << form.name;
    EXPECT_EQ(form.da(0.7, 3.2, 12.0, 3.2), 0.0) << form.name;
  }
}

TEST(Forms, ClosedFormValues) {
  // lj at x = 2r: 2^-12 - 2 * 2^-6, exact in binary.
  EXPECT_EQ(row("lj").energy(1.0, 2.0, 6.0, 4.0), -0.031005859375);
  EXPECT_EQ(row("lj").energy(1.0, 2.0, 99.0, 4.0),
            row("lj").energy(1.0, 2.0, 6.0, 4.0));  // a unused
  // At x = 0 the Morse forms stay finite: P is 3 for morse42.
  EXPECT_NEAR(row("morse").energy(1.0, 3.0, 6.0, 0.0),
              std::exp(6.0) - 2 * std::exp(3.0), 1e-12);
  EXPECT_NEAR(row("morse42").energy(1.0, 3.0, 6.0, 0.0),
              std::exp(6.0) - 3 * std::exp(3.0), 1e-12);
  EXPECT_TRUE(std::isnan(
      row("exp6").energy(1.0, 3.0, 6.0, 3.5)));  // a = 6 divides by 0
  EXPECT_TRUE(std::isnan(row("lj").energy(1.0, 3.0, 12.0, 0.0)));
  EXPECT_LT(row("morse").energy(1.0, 3.0, 6.0, 30.0),
            0.0);  // tends to 0 from below
  EXPECT_GT(row("morse").energy(1.0, 3.0, 6.0, 30.0), -1e-10);
}

// Every analytic derivative of every form against the extrapolated
// numerical one: they agree to about eleven significant digits.
TEST(Derivatives, AgreeWithDeviation) {
  const double d = 0.5, r = 3.0, a = 12.0, h = 0.01;
  for (const Form& form : forms()) {
    for (double x : {2.6, 3.5, 5.0}) {
      const std::pair<Param, PairFunction> cases[] = {
          {Param::d, form.dd}, {Param::r, form.dr}, {Param::a, form.da}};
      for (const auto& [param, exact] : cases) {
        const double want = exact(d, r, a, x);
        const double got = deviation(form.energy, param, d, r, a, x, h);
        EXPECT_NEAR(got, want, 1e-10 * std::max(1.0, std::fabs(want)))
            << form.name << " parameter " << static_cast<int>(param) << " x "
            << x;
      }
    }
  }
}

// The extrapolated estimate against the closed-form derivative of morse
// with respect to r, written out here: d a x / r^2 (e1 - e2).
TEST(Deviation, ExtrapolationMatchesTheClosedForm) {
  const double d = 1.0, r = 3.0, a = 6.0, x = 3.5, h = 0.1;
  const double q = 1.0 - x / r;
  const double exact =
      d * a * x / (r * r) * (std::exp(a * q) - std::exp(a * q / 2.0));
  const double estimate =
      deviation(row("morse").energy, Param::r, d, r, a, x, h);
  EXPECT_NEAR(estimate, exact, 1e-9 * std::fabs(exact));
  EXPECT_EQ(deviation(row("lj").energy, Param::a, d, r, a, x, h), 0.0);
  EXPECT_TRUE(
      std::isnan(deviation(row("morse").energy, Param::d, d, r, a, x, 0.0)));
}

TEST(CombinationRules, KnownValuesAndSymmetry) {
  EXPECT_EQ(cbr_d(1.0, 3.0), 1.5);
  EXPECT_DOUBLE_EQ(cbr_r(1.0, 3.0), 1.2);
  EXPECT_NEAR(cbr_a(8.0, 8.0, 2.0, 4.0, cbr_r(2.0, 4.0)), 8.0, 1e-13);
  const double rij = cbr_r(3.0, 4.0);
  const double a = cbr_a(6.0, 10.0, 3.0, 4.0, rij);
  EXPECT_NEAR(a, 6.65, 0.01);
  EXPECT_EQ(a, cbr_a(10.0, 6.0, 4.0, 3.0, rij));
  EXPECT_EQ(cbr_d(0.3, 0.7), cbr_d(0.7, 0.3));
  EXPECT_EQ(cbr_r(3.1, 2.7), cbr_r(2.7, 3.1));
  // The constant is ln 4 rounded to single precision, not ln 4: the
  // difference shows around the tenth digit.
  const double ln4 = std::log(4.0);
  const double ai = (1 - ln4 / 6.0) * 3.0, aj = (1 - ln4 / 10.0) * 4.0;
  const double m = ((ai + aj) * (ai * aj)) / (aj * aj + ai * ai);
  const double with_ln4 = ln4 / (1 - m / rij);
  EXPECT_GT(std::fabs(a - with_ln4), 1e-11 * a);
  EXPECT_LT(std::fabs(a - with_ln4), 1e-8 * a);
}

TEST(FormTable, LooksUpByTrimmedExactNameInTableOrder) {
  ASSERT_NE(find_form("morse42                       "), nullptr);
  EXPECT_EQ(find_form("morse42   ")->name, "morse42");
  EXPECT_EQ(find_form("Morse"), nullptr);
  EXPECT_EQ(find_form(" lj"), nullptr);
  EXPECT_EQ(form_names(), "morse, morse42, lj or exp6");
  // morse42 at x = r/2 with d = 1, r = 2, a = 2: q = 1/2, s = 1/2,
  // P = 3 + 1/16 - 1/2 = 2.5625, E = e - 2.5625 e^(1/2).
  EXPECT_NEAR(row("morse42").energy(1.0, 2.0, 2.0, 1.0),
              std::exp(1.0) - 2.5625 * std::exp(0.5), 1e-15);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The energy, analytic and numerical derivative sums from one plain call
// per term, added in slot order to the given start values.
struct PlainSums {
  double f, fd, fr, fa, nd, nr, na;
};
PlainSums plain_sums(const Form& form, double d, double r, double a, double h,
                     std::span<const double> xs, PlainSums s) {
  for (double x : xs) {
    s.f = s.f + form.energy(d, r, a, x);
    s.fd = s.fd + form.dd(d, r, a, x);
    s.fr = s.fr + form.dr(d, r, a, x);
    s.fa = s.fa + form.da(d, r, a, x);
    s.nd = s.nd + deviation(form.energy, Param::d, d, r, a, x, h);
    s.nr = s.nr + deviation(form.energy, Param::r, d, r, a, x, h);
    s.na = s.na + deviation(form.energy, Param::a, d, r, a, x, h);
  }
  return s;
}

// ------------------------------------------------------------ group sums
// Every way the sums are taken (the form's entry points, and each compiled
// variant: plain, and AVX2 where the CPU has it) must give the bits of one
// plain call per energy and per derivative, added in slot order.

// The ways to sum one form: its entry points first, then the variants.
template <class K>
std::vector<SumsVariant> ways_of() {
  const Form& form = *find_form(K::name);
  std::vector<SumsVariant> ways = {{"entry point", form.add_energies,
                                    form.add_energies_and_derivatives,
                                    form.add_energies_and_deviations}};
  for (const SumsVariant& v : sums_variants<K>()) ways.push_back(v);
  return ways;
}
std::vector<SumsVariant> ways_of(std::string_view form) {
  if (form == Morse::name) return ways_of<Morse>();
  if (form == Morse42::name) return ways_of<Morse42>();
  if (form == Lj::name) return ways_of<Lj>();
  return ways_of<Exp6>();
}

// Distances over several batches; with `far`, every 17th is followed by
// x = 400, whose exponentials reach the C library's own ways (q a below
// -512, an underflow).
std::vector<double> distances(bool far) {
  std::vector<double> xs;
  for (int i = 0; xs.size() < 2 * kTermsBatch + 22; ++i) {
    xs.push_back(2.1 + 0.37 * (i % 23) + 0.011 * i);
    if (far && i % 17 == 5) xs.push_back(400.0);
  }
  return xs;
}

struct SumsCase {
  const char* what;
  double d, r, a;
  PlainSums start;  // f, then the analytic and the numerical sums
  bool far;
};

TEST(GroupSums, EveryWayGivesTheBitsOfOneCallPerTerm) {
  const SumsCase cases[] = {
      {"zero sums", 0.37, 3.3, 11.5, {0.25, 0, 0, 0, 0, 0, 0}, false},
      {"signed sums, underflow",
       0.37,
       3.3,
       11.5,
       {-1.5, 0.125, -0.25, 0.5, 0.125, -0.25, 0.5},
       true},
      {"short range", 0.25, 3.5, 11.0, {0.5, 0, 0, 0, 0, 0, 0}, false},
      {"soft exp6", 0.43, 3.85, 7.3, {0.5, 0, 0, 0, 0, 0, 0}, true},
  };
  // Runs that end inside, at and just past a batch, and several batches.
  const std::size_t lengths[] = {0,
                                 1,
                                 3,
                                 4,
                                 5,
                                 7,
                                 8,
                                 9,
                                 17,
                                 kTermsBatch - 1,
                                 kTermsBatch,
                                 kTermsBatch + 1,
                                 2 * kTermsBatch + 22};
  const double h = 1e-3;
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const SumsCase& c : cases) {
    const std::vector<double> all = distances(c.far);
    for (const Form& form : forms()) {
      for (const SumsVariant& way : ways_of(form.name)) {
        for (std::size_t n : lengths) {
          const std::span<const double> xs(all.data(), n);
          SCOPED_TRACE(std::string(c.what) + ": " + std::string(form.name) +
                       " " + way.name + " n=" + std::to_string(n));
          const PlainSums want =
              plain_sums(form, c.d, c.r, c.a, h, xs, c.start);
          DerivativeSums exact{c.start.fd, c.start.fr, c.start.fa};
          DerivativeSums numerical{c.start.nd, c.start.nr, c.start.na};
          EXPECT_EQ(bits(way.energies(c.start.f, c.d, c.r, c.a, xs)),
                    bits(want.f));
          EXPECT_EQ(bits(way.derivatives(c.start.f, exact, c.d, c.r, c.a, xs)),
                    bits(want.f));
          EXPECT_EQ(
              bits(way.deviations(c.start.f, numerical, c.d, c.r, c.a, xs, h)),
              bits(want.f));
          EXPECT_EQ(bits(exact.fd), bits(want.fd));
          EXPECT_EQ(bits(exact.fr), bits(want.fr));
          EXPECT_EQ(bits(exact.fa), bits(want.fa));
          EXPECT_EQ(bits(numerical.fd), bits(want.nd));
          EXPECT_EQ(bits(numerical.fr), bits(want.nr));
          EXPECT_EQ(bits(numerical.fa), bits(want.na));
        }
      }
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// AVX2 as the processor and the system report it, read here with the
// instructions themselves rather than through the compiler's check that
// the library uses: CPUID leaf 7 EBX bit 5, and the system saving the YMM
// registers (CPUID 1 ECX: OSXSAVE bit 27 and AVX bit 28; XCR0 bits 1, 2).
bool cpu_reports_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if ((c & (1u << 27)) == 0 || (c & (1u << 28)) == 0) return false;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}
#endif

// The AVX2 sums exactly where the processor runs them: a check that asked
// for the wrong feature, or none, fails here on one machine kind or other.
TEST(GroupSums, TheAvx2VariantIsChosenWhereTheCpuHasIt) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const bool avx2 = cpu_reports_avx2();
  EXPECT_EQ(sums_variants<Morse>().size(), avx2 ? 2u : 1u);
  EXPECT_EQ(std::string(chosen_sums<Morse>().name), avx2 ? "avx2" : "plain");
  EXPECT_EQ(std::string(chosen_sums<Exp6>().name), avx2 ? "avx2" : "plain");
#else
  EXPECT_EQ(std::string(chosen_sums<Morse>().name), "plain");
#endif
}

}  // namespace
}  // namespace tarnel
