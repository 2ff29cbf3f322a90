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

// How far below a pair's closest contact the wall of a form without a
// turnover is looked for: its energy at this share of the closest contact
// is almost its highest (Morse forms stay finite at zero distance).
inline constexpr double kSimulationReach = 0.02;

// The repulsive wall of a pair at (d, r, a) below `closest`, the closest
// distance of its pair in the data. For exp6, `top` is its turnover,
// wherever it lies, `barrier` the energy there, and `falls` is set (below
// the turnover the pair collapses); `none` says there is no turnover (a <=
// 7: the energy falls without bound as the atoms approach). For the other
// forms `top` is where the energy is highest from `closest` in to
// kSimulationReach times it, and `barrier` that energy.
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

// A well is unusual for its elements (a note) when deeper than this many
// times the typical depth; implausible (a warning) when deeper than
// kImplausibleDepth times it or closer than kClosestTypical times the
// typical distance, or farther than kFarthestTypical times it. Fits of
// molecular sets take hydrogen bonds and other short-range terms into
// their wells, 20 times UFF's and more (S66x8: N and O), and hold on
// other data; a well 50 times as deep, or at 0.8 times the distance, is
// one no force field has.
inline constexpr double kDeepestTypical = 10.0;
inline constexpr double kImplausibleDepth = 50.0;
inline constexpr double kClosestTypical = 0.8;
inline constexpr double kFarthestTypical = 1.5;

}  // namespace tarnel
