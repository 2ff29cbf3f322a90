/*
 * Finds the entries that take an ordered pair of names and turns each flat entry number back into
 * a row and a column to read its parameters. The comparison runs that lookup both ways round.
 */
#include "report/pair_entries.h"

#include <algorithm>
#include <tuple>

namespace tarnel {

PairEntries::PairEntries(const Globe& g, const Labels& labels)
    : g_(g), index_(labels.atompair, g.npara, g.ifcombrul) {}

std::vector<EntryParameters> PairEntries::of(std::string_view first,
                                             std::string_view second) const {
  std::vector<EntryParameters> out;
  for (const int entry : index_.entries(first, second)) {
    // Entries are filed row by row from 0: with 3 columns, entry 7 is row 3, column 2.
    const int i = entry / index_.columns() + 1;
    const int j = entry % index_.columns() + 1;
    out.push_back({index_.label(entry), g_.d(i, j), g_.r(i, j), g_.a(i, j)});
  }
  return out;
}

bool same_both_ways(const PairEntries& entries, std::string_view x,
                    std::string_view y) {
  // Sorted, so that filing order does not count while repeated entries do.
  auto values = [](const std::vector<EntryParameters>& v) {
    std::vector<std::tuple<double, double, double>> t;
    for (const EntryParameters& p : v) t.emplace_back(p.d, p.r, p.a);
    std::sort(t.begin(), t.end());
    return t;
  };
  return values(entries.of(x, y)) == values(entries.of(y, x));
}

}  // namespace tarnel
