#include "report/energy.h"

#include <vector>

#include "core/threads.h"
#include "potentials/model.h"

namespace tarnel {

std::vector<double> energy(const Form& form, bool ifcoul, Globe& g, Log& log) {
  g.delta[0] = 0.0;
  log.raw(ifcoul ? "   Etotal-Ecoulomb   Evdw   Etotal   Evdw+EQ(k)\n"
                 : "   Etotal   Evdw\n");
  const int nmole = g.nmole;
  // The model energies in parallel; the table and the sum in point order.
  std::vector<double> model(static_cast<std::size_t>(nmole > 0 ? nmole : 0));
  for_each_point(nmole, [&](int k) {
    model[static_cast<std::size_t>(k - 1)] = model_energy(form, k, g);
  });
  for (int k = 1; k <= nmole; ++k) {
    g.f = model[static_cast<std::size_t>(k - 1)];
    LogLine line;
    line.real(g.e(k)).real(g.f);
    if (ifcoul) line.real(g.e(k) + g.eq(k)).real(g.f + g.eq(k));
    log.line(line);
    const double t = g.f - g.e(k);
    g.delta[0] = g.delta[0] + t * t;
  }
  g.delta[0] = g.delta[0] / static_cast<double>(static_cast<float>(nmole));
  return model;
}

}  // namespace tarnel
