#include "potentials/deviation.h"

namespace tarnel {

double deviation(PairFunction energy, Param param, double d, double r,
                 double a, double x, double h) {
  double p[3] = {d, r, a};
  double& cell = p[static_cast<int>(param)];
  const double p0 = cell;
  const double shifted[6] = {p0 - h,     p0 - h / 2, p0 - h / 4,
                             h / 4 + p0, h / 2 + p0, h + p0};
  double f[6];
  for (int n = 0; n < 6; ++n) {
    cell = shifted[n];
    f[n] = energy(p[0], p[1], p[2], x);
  }
  // Every difference is divided by the nominal h, not by the difference of
  // the shifted values.
  const double d1 = ((f[3] - f[2]) + (f[3] - f[2])) / h;
  const double d2 = (f[4] - f[1]) / h;
  const double d3 = ((f[5] - f[0]) / h) / 2;
  const double r1 = (d1 - 0.25 * d2) / 0.75;
  const double r2 = (d2 - 0.25 * d3) / 0.75;
  return (r1 - 0.0625 * r2) / 0.9375;
}

}  // namespace tarnel
