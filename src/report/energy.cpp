#include "report/energy.h"

#include <algorithm>
#include <vector>

#include "core/threads.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

// Lines of the table formatted ahead of the log.
constexpr std::size_t kLinesHeld = 8192;

}  // namespace

EnergyTable energy(const Form& form, bool ifcoul, const Globe& g, Log& log) {
  EnergyTable table;
  log.raw(ifcoul ? "   Etotal-Ecoulomb   Evdw   Etotal   Evdw+EQ(k)\n"
                 : "   Etotal   Evdw\n");
  const int nmole = g.nmole;
  // The model energies and their lines in parallel (formatting the
  // numbers costs about as much as the energies), a block of points at a
  // time so that the lines held stay few; the log and the sum in point
  // order.
  const std::size_t points = static_cast<std::size_t>(nmole > 0 ? nmole : 0);
  std::vector<double>& model = table.model;
  model.assign(points, 0.0);
  std::vector<LogLine> lines(std::min(points, kLinesHeld));
  double msd = 0.0;
  for (int first = 1; first <= nmole; first += static_cast<int>(kLinesHeld)) {
    const int count = std::min(static_cast<int>(kLinesHeld), nmole - first + 1);
    for_each_point(count, [&](int n) {
      const int k = first + n - 1;
      const double f = model_energy(form, k, g);
      model[static_cast<std::size_t>(k - 1)] = f;
      LogLine& line = lines[static_cast<std::size_t>(n - 1)];
      line = LogLine();
      line.real(g.e(k)).real(f);
      if (ifcoul) line.real(g.e(k) + g.eq(k)).real(f + g.eq(k));
    });
    for (int n = 1; n <= count; ++n) {
      const int k = first + n - 1;
      log.line(lines[static_cast<std::size_t>(n - 1)]);
      const double t = model[static_cast<std::size_t>(k - 1)] - g.e(k);
      msd = msd + t * t;
    }
  }
  table.msd = msd / static_cast<double>(static_cast<float>(nmole));
  return table;
}

}  // namespace tarnel
