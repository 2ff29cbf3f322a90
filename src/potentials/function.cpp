#include "potentials/function.h"

#include <array>

#include "core/freeformat.h"
#include "potentials/group_sums.h"
#include "potentials/kernels.h"

namespace tarnel {

namespace {

// One part of kernel K (its energy or a derivative) as a plain function.
template <class K, auto Part>
double of(double d, double r, double a, double x) {
  return Part(K::terms(r, a, x), d, r, a, x);
}

template <class K>
constexpr Form form_row() {
  return {K::name,
          K::exponentials,
          of<K, K::energy>,
          of<K, K::dd>,
          of<K, K::dr>,
          of<K, K::da>,
          add_energies<K>,
          add_energies_and_derivatives<K>,
          add_energies_and_deviations<K>};
}

// One row per form; a new form is a kernel and a row here.
constexpr std::array<Form, 4> kForms = {form_row<Morse>(), form_row<Morse42>(),
                                        form_row<Lj>(), form_row<Exp6>()};

}  // namespace

double morse(double d, double r, double a, double x) {
  return of<Morse, Morse::energy>(d, r, a, x);
}
double dmorse_d(double d, double r, double a, double x) {
  return of<Morse, Morse::dd>(d, r, a, x);
}
double dmorse_r(double d, double r, double a, double x) {
  return of<Morse, Morse::dr>(d, r, a, x);
}
double dmorse_a(double d, double r, double a, double x) {
  return of<Morse, Morse::da>(d, r, a, x);
}

double morse42(double d, double r, double a, double x) {
  return of<Morse42, Morse42::energy>(d, r, a, x);
}
double dmorse42_d(double d, double r, double a, double x) {
  return of<Morse42, Morse42::dd>(d, r, a, x);
}
double dmorse42_r(double d, double r, double a, double x) {
  return of<Morse42, Morse42::dr>(d, r, a, x);
}
double dmorse42_a(double d, double r, double a, double x) {
  return of<Morse42, Morse42::da>(d, r, a, x);
}

double lj(double d, double r, double a, double x) {
  return of<Lj, Lj::energy>(d, r, a, x);
}
double dlj_d(double d, double r, double a, double x) {
  return of<Lj, Lj::dd>(d, r, a, x);
}
double dlj_r(double d, double r, double a, double x) {
  return of<Lj, Lj::dr>(d, r, a, x);
}
double dlj_a(double d, double r, double a, double x) {
  return of<Lj, Lj::da>(d, r, a, x);
}

double exp6(double d, double r, double a, double x) {
  return of<Exp6, Exp6::energy>(d, r, a, x);
}
double dexp6_d(double d, double r, double a, double x) {
  return of<Exp6, Exp6::dd>(d, r, a, x);
}
double dexp6_r(double d, double r, double a, double x) {
  return of<Exp6, Exp6::dr>(d, r, a, x);
}
double dexp6_a(double d, double r, double a, double x) {
  return of<Exp6, Exp6::da>(d, r, a, x);
}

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
