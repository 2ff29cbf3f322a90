#include "report/energy.h"

#include <algorithm>
#include <string>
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
  // Each run of points made on one thread is one text, which the calling
  // thread copies to the log at once.
  const std::size_t points = static_cast<std::size_t>(nmole > 0 ? nmole : 0);
  std::vector<double>& model = table.model;
  model.assign(points, 0.0);
  const int held = static_cast<int>(std::min(points, kLinesHeld));
  struct Block {
    std::vector<std::string> runs;  // at each run's first point
    std::vector<char> run_start;
  } blocks[2];
  for (Block& b : blocks) {
    b.runs.resize(static_cast<std::size_t>(held));
    b.run_start.assign(static_cast<std::size_t>(held), 0);
  }
  const auto compute = [&](int first, Block& into, int from, int to) {
    std::string& text = into.runs[static_cast<std::size_t>(from - 1)];
    text.clear();
    thread_local LogLine line;
    for (int n = from; n <= to; ++n) {
      const int k = first + n - 1;
      const double f = model_energy(form, k, g);
      model[static_cast<std::size_t>(k - 1)] = f;
      line.clear();
      line.real(g.e(k)).real(f);
      if (ifcoul) line.real(g.e(k) + g.eq(k)).real(f + g.eq(k));
      text += line.str();
      text += '\n';
    }
    into.run_start[static_cast<std::size_t>(from - 1)] = 1;
  };
  double msd = 0.0;
  const auto write = [&](int first, Block& from) {
    const int count = std::min(held, nmole - first + 1);
    for (int n = 1; n <= count; ++n) {
      const int k = first + n - 1;
      char& starts = from.run_start[static_cast<std::size_t>(n - 1)];
      if (starts != 0) {
        log.lines(from.runs[static_cast<std::size_t>(n - 1)]);
        starts = 0;
      }
      const double t = model[static_cast<std::size_t>(k - 1)] - g.e(k);
      msd = msd + t * t;
    }
  };
  if (nmole >= 1) {
    for_each_run(held, [&](int from, int to) {
      compute(1, blocks[0], from, to);
    });
  }
  int now = 0;
  for (int first = 1; first <= nmole; first += held) {
    const int next = first + held;
    const int count = next <= nmole ? std::min(held, nmole - next + 1) : 0;
    Block& ahead = blocks[1 - now];
    Block& done = blocks[now];
    for_each_run_beside(
        count, [&](int from, int to) { compute(next, ahead, from, to); },
        [&] { write(first, done); });
    now = 1 - now;
  }
  table.msd = msd / static_cast<double>(static_cast<float>(nmole));
  return table;
}

}  // namespace tarnel
