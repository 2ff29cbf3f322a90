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
  // order, on the calling thread, while the threads do the next block.
  const std::size_t points = static_cast<std::size_t>(nmole > 0 ? nmole : 0);
  std::vector<double>& model = table.model;
  model.assign(points, 0.0);
  const int held = static_cast<int>(std::min(points, kLinesHeld));
  std::vector<LogLine> lines[2] = {std::vector<LogLine>(held),
                                   std::vector<LogLine>(held)};
  const auto compute = [&](int first, std::vector<LogLine>& into, int n) {
    const int k = first + n - 1;
    const double f = model_energy(form, k, g);
    model[static_cast<std::size_t>(k - 1)] = f;
    LogLine& line = into[static_cast<std::size_t>(n - 1)];
    line.clear();
    line.real(g.e(k)).real(f);
    if (ifcoul) line.real(g.e(k) + g.eq(k)).real(f + g.eq(k));
  };
  double msd = 0.0;
  const auto write = [&](int first, const std::vector<LogLine>& from) {
    const int count = std::min(held, nmole - first + 1);
    for (int n = 1; n <= count; ++n) {
      const int k = first + n - 1;
      log.line(from[static_cast<std::size_t>(n - 1)]);
      const double t = model[static_cast<std::size_t>(k - 1)] - g.e(k);
      msd = msd + t * t;
    }
  };
  if (nmole >= 1) {
    for_each_point(held, [&](int n) { compute(1, lines[0], n); });
  }
  int now = 0;
  for (int first = 1; first <= nmole; first += held) {
    const int next = first + held;
    const int count = next <= nmole ? std::min(held, nmole - next + 1) : 0;
    std::vector<LogLine>& ahead = lines[1 - now];
    const std::vector<LogLine>& done = lines[now];
    for_each_run_beside(
        count,
        [&](int from, int to) {
          for (int n = from; n <= to; ++n) compute(next, ahead, n);
        },
        [&] { write(first, done); });
    now = 1 - now;
  }
  table.msd = msd / static_cast<double>(static_cast<float>(nmole));
  return table;
}

}  // namespace tarnel
