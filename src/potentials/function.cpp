#include "potentials/function.h"

#include <array>
#include <cmath>

#include "driver/freeformat.h"

namespace tarnel {

double powint(double v, int n) {
  double y = (n % 2 != 0) ? v : 1.0;
  while ((n /= 2) != 0) {
    v = v * v;
    if (n % 2 != 0) y = y * v;
  }
  return y;
}

// ------------------------------------------------------------------ morse
// E = d (e^{a(1-x/r)} - 2 e^{(a/2)(1-x/r)})

double morse(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double t1 = std::exp(q * a);
  const double t2 = std::exp(q * (a * 0.5));
  return (t1 - (t2 + t2)) * d;
}

double dmorse_d(double, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double e1 = std::exp(q * a);
  const double e2 = std::exp(q * (a * 0.5));
  return e1 - (e2 + e2);
}

double dmorse_r(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double e1 = std::exp(q * a);
  const double e2 = std::exp(q * (a * 0.5));
  return (e1 - e2) * ((x * (d * a)) / (r * r));
}

double dmorse_a(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double e1 = std::exp(q * a);
  const double e2 = std::exp(q * (a * 0.5));
  return (e1 - e2) * (d * q);
}

// ---------------------------------------------------------------- morse42
// E = d (e^{a(1-s)} - e^{(a/2)(1-s)} P),  s = x/r,  P = s^4 - 2 s^2 + 3

namespace {
double morse42_p(double s) {
  const double s2 = s * s;
  return 3.0 + (powint(s, 4) - (s2 + s2));
}
}  // namespace

double morse42(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double p = morse42_p(x / r);
  return (std::exp(q * a) - std::exp(q * (a * 0.5)) * p) * d;
}

double dmorse42_d(double, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double p = morse42_p(x / r);
  return std::exp(q * a) - std::exp(q * (a * 0.5)) * p;
}

double dmorse42_r(double d, double r, double a, double x) {
  const double s = x / r;
  const double q = 1.0 - s;
  const double p = morse42_p(s);
  const double e1 = std::exp(q * a);
  const double e2 = std::exp(q * (a * 0.5));
  return (e1 - e2 * (p * 0.5)) * ((x * (d * a)) / (r * r)) -
         e2 * ((powint(s, 3) * 4.0 - 4.0 * powint(s, 5)) * (d / x));
}

double dmorse42_a(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double p = morse42_p(x / r);
  const double e1 = std::exp(q * a);
  const double e2 = std::exp(q * (a * 0.5));
  return (e1 - e2 * (p * 0.5)) * (d * q);
}

// --------------------------------------------------------------------- lj
// E = d ((r/x)^12 - 2 (r/x)^6)

double lj(double d, double r, double, double x) {
  const double u = r / x;
  const double u6 = powint(u, 6);
  return (powint(u, 12) - (u6 + u6)) * d;
}

double dlj_d(double, double r, double, double x) {
  const double u = r / x;
  const double u6 = powint(u, 6);
  return powint(u, 12) - (u6 + u6);
}

double dlj_r(double d, double r, double, double x) {
  const double u = r / x;
  return (powint(u, 12) - powint(u, 6)) * ((d / r) * 12.0);
}

double dlj_a(double, double, double, double) { return 0.0; }

// ------------------------------------------------------------------- exp6
// E = d (6/(a-6) e^{a(1-x/r)} - a/(a-6) (r/x)^6)

double exp6(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double u = r / x;
  const double c1 = 6.0 / (a - 6.0);
  const double c2 = a / (a - 6.0);
  return (std::exp(q * a) * c1 - powint(u, 6) * c2) * d;
}

double dexp6_d(double, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double u = r / x;
  return std::exp(q * a) * (6.0 / (a - 6.0)) - powint(u, 6) * (a / (a - 6.0));
}

double dexp6_r(double d, double r, double a, double x) {
  const double s = x / r;
  const double q = 1.0 - s;
  const double u = r / x;
  return (std::exp(q * a) * s - powint(u, 6)) *
         ((6.0 * ((a * d) / r)) / (a - 6.0));
}

double dexp6_a(double d, double r, double a, double x) {
  const double q = 1.0 - x / r;
  const double u = r / x;
  const double e1 = std::exp(q * a);
  return (e1 * ((6.0 / (a - 6.0)) * q)) * d +
         (powint(u, 6) - e1) * (d * (6.0 / ((a - 6.0) * (a - 6.0))));
}

// ------------------------------------------------------------ the table

namespace {
constexpr std::array<Form, 4> kForms = {{
    {"morse", morse, dmorse_d, dmorse_r, dmorse_a},
    {"morse42", morse42, dmorse42_d, dmorse42_r, dmorse42_a},
    {"lj", lj, dlj_d, dlj_r, dlj_a},
    {"exp6", exp6, dexp6_d, dexp6_r, dexp6_a},
}};
}  // namespace

std::span<const Form> forms() { return kForms; }

const Form* find_form(std::string_view name) {
  const std::string_view trimmed = trim_right(name);
  for (const Form& form : kForms) {
    if (form.name == trimmed) return &form;
  }
  return nullptr;
}

// ------------------------------------------------------ combination rules

double cbr_d(double p, double q) { return (2.0 * (q * p)) / (q + p); }

double cbr_r(double p, double q) {
  return ((q * p) * (q + p)) / (q * q + p * p);
}

double cbr_a(double ai, double aj, double ri, double rj, double rij) {
  // ln 4 rounded to single precision: A and B are where the morse form of
  // each like pair changes sign.
  constexpr double kL = 1.3862943649291992;
  const double a = (1.0 - kL / ai) * ri;
  const double b = (1.0 - kL / aj) * rj;
  const double m = ((a + b) * (a * b)) / (b * b + a * a);
  return kL / (1.0 - m / rij);
}

}  // namespace tarnel
