/*
 * Turns a pair energy into a function of one parameter, which extrapolate samples and
 * differentiates.
 */
#include "potentials/deviation.h"

namespace tarnel {

double deviation(PairFunction energy, Param param, double d, double r, double a,
                 double x, double h) {
  switch (param) {
    case Param::d:
      return extrapolate([&](double p) { return energy(p, r, a, x); }, d, h);
    case Param::r:
      return extrapolate([&](double p) { return energy(d, p, a, x); }, r, h);
    case Param::a:
      // Falls to the return after the switch, so that every path yields a value.
      break;
  }
  return extrapolate([&](double p) { return energy(d, r, p, x); }, a, h);
}

}  // namespace tarnel
