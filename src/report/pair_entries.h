// The parameter entries that take a pair of atoms, by the two atoms' names,
// exactly as the geometry files them: every matching entry counts, so a
// pair may take several (two labels for the same pair, or labels whose
// joins collide), and the first molecule's atom comes first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/globe.h"
#include "core/settings.h"
#include "geometry/distance.h"

namespace tarnel {

// One entry's parameters (kJ/mol, angstrom) and its label.
struct EntryParameters {
  std::string label;
  double d, r, a;
};

class PairEntries {
 public:
  PairEntries(const Globe& g, const Labels& labels);
  // The entries taking an atom named `first` (first molecule) and one
  // named `second` (second molecule), in filing order.
  std::vector<EntryParameters> of(std::string_view first,
                                  std::string_view second) const;

 private:
  const Globe& g_;
  PairIndex index_;
};

// Whether the pair takes the same parameters whichever molecule holds which
// atom, as engines that do not tell the molecules apart need.
bool same_both_ways(const PairEntries& entries, std::string_view x,
                    std::string_view y);

}  // namespace tarnel
