// What a chemist would say of a fitted pair before putting it in a
// simulation: whether its energy has a repulsive wall where atoms of a
// simulation get to, and whether its well is one an element has.
#pragma once

#include <optional>
#include <string>

#include "geometry/typical_values.h"
#include "potentials/function.h"

namespace tarnel {

// kT at 298 K in kJ/mol (the gas constant 8.314462618e-3 kJ/(mol K)).
inline constexpr double kKtAt298 = 8.314462618e-3 * 298.0;

// A wall lower than this is one that thermal motion gets over: 10 kT at
// 298 K, 24.8 kJ/mol.
inline constexpr double kLowestBarrier = 10.0 * kKtAt298;

// A wall must stand this far inside the closest contact of its pair in
// the data: atoms of a simulation come closer than the data's points do.
inline constexpr double kWallInside = 0.8;

// How far below a pair's closest contact the wall is looked for: a
// simulation at room temperature does not push atoms closer.
inline constexpr double kSimulationReach = 0.5;

// The repulsive wall of a pair at (d, r, a) below `closest`, the closest
// distance of its pair in the data. `top` is where the energy is highest
// between kSimulationReach times `closest` and `closest` (the turnover of
// an exp6 pair, where it has one, wherever it lies), and `barrier` its
// energy there; `falls` says that the energy goes down again below `top`
// (so that a pair pushed past it collapses), `none` that the energy never
// rises as the distance shrinks (an exp6 pair with a <= 7).
struct Wall {
  double top = 0, barrier = 0;
  bool falls = false, none = false;
};
Wall pair_wall(const Form& form, double d, double r, double a,
               double closest);

// Whether the wall holds: it exists, its barrier is at least
// kLowestBarrier and any turnover lies inside kWallInside times `closest`.
bool wall_holds(const Wall& wall, double closest);

// The typical well of a parameter entry: with combination rules `label`
// is an atom type (its element's values); in pair mode it joins two names,
// split where both halves name an element, combined by the rules. None
// when no element is known.
std::optional<TypicalValues> typical_entry(const std::string& label,
                                           bool combination_rules);

// A well is implausible for its elements when deeper than this many times
// the typical depth or closer than this share of the typical distance.
inline constexpr double kDeepestTypical = 10.0;
inline constexpr double kClosestTypical = 0.8;
// ... or shallower than this share of the typical depth, or farther than
// this many times the typical distance.
inline constexpr double kShallowestTypical = 0.01;
inline constexpr double kFarthestTypical = 1.5;

}  // namespace tarnel
