#include "fitting/plausibility.h"

#include <cmath>
#include <string_view>

#include "core/freeformat.h"
#include "fitting/fit_warnings.h"

namespace tarnel {

Wall pair_wall(const Form& form, double d, double r, double a,
               double closest) {
  Wall w;
  const double low = kSimulationReach * closest;
  if (form.name == "exp6") {
    const double x = exp6_turnover(r, a);
    if (x <= 0) {
      // a <= 7: the energy falls without bound below every distance.
      w.none = true;
      return w;
    }
    w.top = x;
    w.barrier = form.energy(d, r, a, x);
    w.falls = true;
    return w;
  }
  // Every other form rises without a turnover as its atoms approach
  // (with d > 0): its wall is the highest energy from the closest contact
  // in to kSimulationReach times it.
  constexpr int kSteps = 400;
  w.top = closest;
  w.barrier = form.energy(d, r, a, closest);
  for (int n = 1; n <= kSteps; ++n) {
    const double x = closest - (closest - low) * n / kSteps;
    const double e = form.energy(d, r, a, x);
    if (e > w.barrier) {
      w.barrier = e;
      w.top = x;
    }
  }
  return w;
}

bool wall_holds(const Wall& wall, double closest) {
  if (wall.none || !(wall.barrier >= kLowestBarrier)) return false;
  return !wall.falls || wall.top < kWallInside * closest;
}

std::optional<TypicalValues> typical_entry(const std::string& label,
                                           bool combination_rules) {
  const std::string name(trim_right(label));
  if (combination_rules) {
    const TypicalValues* t = typical_values(element_of(name));
    if (t == nullptr) return std::nullopt;
    return *t;
  }
  for (std::size_t cut = 1; cut < name.size(); ++cut) {
    const TypicalValues* p = typical_values(element_of(name.substr(0, cut)));
    const TypicalValues* q = typical_values(element_of(name.substr(cut)));
    if (p != nullptr && q != nullptr) {
      return TypicalValues{"", cbr_d(p->d, q->d), cbr_r(p->r, q->r)};
    }
  }
  return std::nullopt;
}

}  // namespace tarnel
