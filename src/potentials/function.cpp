#include "potentials/function.h"

#include <array>

#include "core/freeformat.h"
#include "potentials/group_sums.h"
#include "potentials/kernels.h"
#include "potentials/point_batches.h"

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
          of<K, K::energy>,
          of<K, K::dd>,
          of<K, K::dr>,
          of<K, K::da>,
          add_energies<K>,
          add_energies_and_derivatives<K>,
          add_energies_and_deviations<K>,
          add_point_energies<K>,
          add_point_group_sums<K>,
          !K::bounds[2].fixed,
          K::bounds,
          K::lammps,
          K::openmm};
}

// One row per form; a new form is a kernel and a row here.
constexpr std::array kForms = {form_row<Morse>(), form_row<Morse42>(),
                               form_row<Lj>(), form_row<Exp6>()};

}  // namespace

std::span<const Form> forms() { return kForms; }

const Form* find_form(std::string_view name) {
  const std::string_view trimmed = trim_right(name);
  for (const Form& form : kForms) {
    if (form.name == trimmed) return &form;
  }
  return nullptr;
}

std::string form_names() {
  std::string out;
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    if (i > 0) out += i + 1 == kForms.size() ? " or " : ", ";
    out += kForms[i].name;
  }
  return out;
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
