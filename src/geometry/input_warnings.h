// Inputs a run can take that probably do not say what was meant: parameter
// entries that start at zero or below, combination rules that divide by
// zero, labels that take the same atom pairs, atom names that take no entry
// and entries that no atom pair uses.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/globe.h"
#include "core/settings.h"
#include "core/warnings.h"
#include "geometry/distance.h"

namespace tarnel {

// The entries as read from parameter.txt (labels.lines gives their lines).
std::vector<Warning> parameter_warnings(const Globe& g, const Labels& labels);

// What the data points filed, taken point by point in order.
class PairUse {
 public:
  void add(const FiledPoint& point);
  // Takes what `later` saw, as though its points had been added here after
  // these: chunks of points gathered apart and merged in point order give
  // what adding them one by one gives.
  void merge(const PairUse& later);
  // Per name of this use (in its order), atoms and points to add.
  struct Counts {
    std::vector<long> atoms;
    std::vector<int> points;
  };
  // Whether `point` would change nothing here but counts: its names all
  // here, filed already where it files them, its index pairs used, its
  // entries' name pairs taken or their lists full. If so, its counts go to
  // `counts` (indexed by this use's names). Changes nothing here, so that
  // threads may ask at once.
  bool count_known(const FiledPoint& point, Counts& counts) const;
  // Adds counts made by count_known on this use or on a copy of it made
  // before more names came.
  void add_counts(const Counts& counts);
  // Grows whenever something other than a count changes: a copy made at
  // one value knows all that the use knew then.
  long changes() const { return changes_; }
  // Atom names none of whose pairs took an entry, then entries that no
  // atom pair uses, with their counts.
  std::vector<Warning> warnings(const Globe& g, const Labels& labels) const;
  // The first of those alone: what one set of data points says of itself.
  std::vector<Warning> name_warnings() const;
  // The rest alone: what all the sets a fit uses say of the table (an
  // entry unused by one set may be used by another).
  std::vector<Warning> entry_warnings(const Globe& g,
                                      const Labels& labels) const;

 private:
  struct Name {
    std::string name;
    long atoms = 0;
    int points = 0;
    bool filed = false;
    std::string place;  // its first atom
  };
  std::vector<Name> names_;
  // Index pairs holding distances: used_[i][j] (grown as pairs come).
  std::vector<std::vector<char>> used_;
  bool used(int i, int j) const;
  // Per entry (0-based), the pairs of names it took, each in name order,
  // and the first two that differ.
  std::vector<std::vector<std::pair<std::string, std::string>>> taken_;
  long changes_ = 0;
};

}  // namespace tarnel
