#include "report/energy.h"

#include <vector>

#include "core/threads.h"
#include "potentials/model.h"

namespace tarnel {

EnergyTable energy(const Form& form, bool ifcoul, const Globe& g, Log& log) {
  EnergyTable table;
  log.raw(ifcoul ? "   Etotal-Ecoulomb   Evdw   Etotal   Evdw+EQ(k)\n"
                 : "   Etotal   Evdw\n");
  const int nmole = g.nmole;
  // The model energies in parallel; the table and the sum in point order.
  std::vector<double>& model = table.model;
  model.assign(static_cast<std::size_t>(nmole > 0 ? nmole : 0), 0.0);
  for_each_point(nmole, [&](int k) {
    model[static_cast<std::size_t>(k - 1)] = model_energy(form, k, g);
  });
  double msd = 0.0;
  for (int k = 1; k <= nmole; ++k) {
    const double f = model[static_cast<std::size_t>(k - 1)];
    LogLine line;
    line.real(g.e(k)).real(f);
    if (ifcoul) line.real(g.e(k) + g.eq(k)).real(f + g.eq(k));
    log.line(line);
    const double t = f - g.e(k);
    msd = msd + t * t;
  }
  table.msd = msd / static_cast<double>(static_cast<float>(nmole));
  return table;
}

}  // namespace tarnel
