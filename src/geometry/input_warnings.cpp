/*
 * Builds the warning texts about a parameter table and about how the data points use it. The table
 * checks need just the entries and their labels. The others rest on what PairUse gathers: add or
 * merge first record names, index pairs and the name pairs behind each entry, and the warning
 * methods then read that record. Points that would bring nothing new can be tested with
 * count_known, which leaves the record alone; their counts come in later through add_counts. The
 * record only grows, and its order of first sight decides which place and which colliding pairs a
 * message shows.
 */
#include "geometry/input_warnings.h"

#include <algorithm>
#include <map>

#include "core/freeformat.h"
#include "core/number_format.h"

namespace tarnel {

namespace {

// Entries count from 1 and lines from 0. An entry without a recorded line gets an empty place, so
// the warning still appears.
std::string place(const Labels& labels, int i) {
  const std::size_t n = static_cast<std::size_t>(i - 1);
  return n < labels.lines.size()
             ? "parameter.txt:" + std::to_string(labels.lines[n])
             : "";
}

std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q += trim_right(s);
  q += '\'';
  return q;
}

std::string entry_name(const Globe& g, const Labels& labels, int i) {
  return "entry " + std::to_string(i) + " " + quoted(entry_label(labels, g, i));
}

// Whether b is a of its parts turned round: a = xy, b = yx with x and y
// not empty, or b equal to a. Two pair labels so related take the same
// atom pairs (x with y).
bool turned_round(const std::string& a, const std::string& b) {
  // Unequal lengths can never match, and the substr comparison below relies on equal ones. For CAH
  // and HCA, cut = 2 gives H + CA, a match; CAH and HAC match at no cut.
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (std::size_t cut = 1; cut < a.size(); ++cut) {
    if (b == a.substr(cut) + a.substr(0, cut)) return true;
  }
  return false;
}

}  // namespace

std::vector<Warning> parameter_warnings(const Globe& g, const Labels& labels) {
  std::vector<Warning> found;
  for (int i = 1; i <= g.npara; ++i) {
    // The values checked are those in the entry's own column, since g.d, g.r and g.a take a row
    // and a column.
    const int c = own_column(g, i);
    const std::pair<const char*, double> values[] = {
        {"d", g.d(i, c)}, {"r", g.r(i, c)}, {"a", g.a(i, c)}};
    for (const auto& [which, v] : values) {
      if (v <= 0) {
        found.push_back({place(labels, i), entry_name(g, labels, i) +
                                               " starts with " + which + " = " +
                                               format_number17(v) +
                                               ", zero or negative"});
      }
    }
  }
  if (g.ifcombrul) {
    // d of an unlike pair is 2 d_i d_j / (d_i + d_j).
    for (int i = 1; i <= g.npara; ++i) {
      for (int j = i + 1; j <= g.npara; ++j) {
        // With d_i = 0.5 and d_j = -0.5 the denominator is 0 and the pair is reported. Two zeros
        // also sum to 0 but fail the second test, as the message speaks of opposite values.
        if (g.d(i, i) + g.d(j, j) == 0 && g.d(i, i) != 0) {
          found.push_back({place(labels, j),
                           "the combination rule for d divides by zero: " +
                               entry_name(g, labels, i) + " and " +
                               entry_name(g, labels, j) + " have d_i = -d_j"});
        }
      }
    }
    // Two type pairs whose labels join to the same text take each other's
    // atom pairs (C with AH and CA with H both give CAH).
    std::map<std::string, std::pair<int, int>> first;
    for (int k = 1; k <= g.npara; ++k) {
      for (int l = 1; l <= g.npara; ++l) {
        const std::string kl(trim_right(labels.atompair(k, l)));
        // try_emplace leaves an existing key as it is, so a third pair with the same joined text
        // is also reported against the first one, not against the second.
        const auto [it, fresh] = first.try_emplace(kl, k, l);
        if (fresh) continue;
        const auto [i, j] = it->second;
        found.push_back({place(labels, k),
                         "the labels " + quoted(labels.atomtype(i)) + " with " +
                             quoted(labels.atomtype(j)) + " and " +
                             quoted(labels.atomtype(k)) + " with " +
                             quoted(labels.atomtype(l)) + " both join to " +
                             quoted(kl) + " and take the same atom pairs"});
      }
    }
  } else {
    for (int i = 1; i <= g.npara; ++i) {
      const std::string a(trim_right(labels.atompair(i, 1)));
      // Starting at i + 1 compares two entries once and never an entry with itself. The warning is
      // placed at the later entry, j.
      for (int j = i + 1; j <= g.npara; ++j) {
        const std::string b(trim_right(labels.atompair(j, 1)));
        if (turned_round(a, b)) {
          found.push_back(
              {place(labels, j), "the pair labels " + quoted(a) + " (entry " +
                                     std::to_string(i) + ") and " + quoted(b) +
                                     " (entry " + std::to_string(j) +
                                     ") take the same atom pairs"});
        }
      }
    }
  }
  return found;
}

// Takes one point into the record. Atoms and points are summed without touching changes_; a new
// name, a first filing, a new index pair or a new name pair raises it, which tells holders of a
// copy that the copy has fallen behind.
void PairUse::add(const FiledPoint& point) {
  for (std::size_t n = 0; n < point.names.size() && n < point.uses.size();
       ++n) {
    const FiledPoint::NameUse& use = point.uses[n];
    auto it = std::ranges::find(names_, point.names[n], &Name::name);
    if (it == names_.end()) {
      // Appending keeps names at fixed positions, which Counts relies on as its index. The place
      // is set here alone, so it stays that of the first sighting.
      names_.push_back({point.names[n], 0, 0, false, point.place(use)});
      it = names_.end() - 1;
      ++changes_;
    }
    it->atoms += use.atoms;
    ++it->points;
    if (use.filed && !it->filed) {
      it->filed = true;
      ++changes_;
    }
  }
  for (const auto& group : point.groups) {
    const auto i = static_cast<std::size_t>(group.i);
    const auto j = static_cast<std::size_t>(group.j);
    // Rows grow one by one to the largest j seen in them, so their lengths differ and a reader
    // must check both bounds.
    if (i >= used_.size()) used_.resize(i + 1);
    if (j >= used_[i].size()) used_[i].resize(j + 1, 0);
    if (used_[i][j] == 0) {
      used_[i][j] = 1;
      ++changes_;
    }
  }
  for (const FiledPoint::NamePair& np : point.name_pairs) {
    std::string_view a = point.names[np.first], b = point.names[np.second];
    // Putting the names in order makes H with C and C with H one pair; otherwise the two orders
    // would look like a collision.
    if (!(a < b)) std::swap(a, b);
    for (int entry : point.entries(np)) {
      const auto e = static_cast<std::size_t>(entry);
      if (e >= taken_.size()) taken_.resize(e + 1);
      auto& list = taken_[e];
      // Two differing pairs are enough to show a collision, so the list stops there and later
      // pairs leave changes_ alone.
      if (list.size() < 2 &&
          std::ranges::none_of(list, [&](const auto& p) {
            return p.first == a && p.second == b;
          })) {
        list.emplace_back(a, b);
        ++changes_;
      }
    }
  }
}

// Order matters: for a name known to both, the place recorded here wins, and the pairs already
// here come first. Chunks must therefore be merged in the order of their points.
void PairUse::merge(const PairUse& later) {
  for (const Name& n : later.names_) {
    auto it = std::ranges::find(names_, n.name, &Name::name);
    if (it == names_.end()) {
      names_.push_back(n);
      ++changes_;
      continue;
    }
    it->atoms += n.atoms;
    it->points += n.points;
    if (n.filed && !it->filed) {
      it->filed = true;
      ++changes_;
    }
  }
  if (later.used_.size() > used_.size()) used_.resize(later.used_.size());
  for (std::size_t i = 0; i < later.used_.size(); ++i) {
    const std::vector<char>& row = later.used_[i];
    if (row.size() > used_[i].size()) used_[i].resize(row.size(), 0);
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j] != 0 && used_[i][j] == 0) {
        used_[i][j] = 1;
        ++changes_;
      }
    }
  }
  if (later.taken_.size() > taken_.size()) taken_.resize(later.taken_.size());
  for (std::size_t e = 0; e < later.taken_.size(); ++e) {
    auto& list = taken_[e];
    for (const auto& pair : later.taken_[e]) {
      // Two pairs per chunk suffice. If this list holds p and the later one p and q, p is skipped
      // and q fills the second slot, as adding the points singly would do.
      if (list.size() < 2 && std::ranges::find(list, pair) == list.end()) {
        list.push_back(pair);
        ++changes_;
      }
    }
  }
}

bool PairUse::count_known(const FiledPoint& point, Counts& counts) const {
  // The names' places here, looked up once.
  thread_local std::vector<std::size_t> at;
  at.clear();
  for (std::size_t n = 0; n < point.names.size() && n < point.uses.size();
       ++n) {
    const auto it = std::ranges::find(names_, point.names[n], &Name::name);
    if (it == names_.end() || (point.uses[n].filed && !it->filed)) {
      return false;
    }
    at.push_back(static_cast<std::size_t>(it - names_.begin()));
  }
  for (const auto& group : point.groups) {
    if (!used(group.i, group.j)) return false;
  }
  for (const FiledPoint::NamePair& np : point.name_pairs) {
    std::string_view a = point.names[np.first], b = point.names[np.second];
    if (!(a < b)) std::swap(a, b);
    for (int entry : point.entries(np)) {
      const auto e = static_cast<std::size_t>(entry);
      if (e >= taken_.size()) return false;
      const auto& list = taken_[e];
      // A full list accepts any pair here, because add would drop it anyway.
      if (list.size() < 2 && std::ranges::none_of(list, [&](const auto& p) {
            return p.first == a && p.second == b;
          })) {
        return false;
      }
    }
  }
  // Counts are touched only after the tests above have passed, so a false return leaves them as
  // they were and the caller can pass the point to add without counting it twice.
  if (counts.atoms.size() < names_.size()) {
    counts.atoms.resize(names_.size(), 0);
    counts.points.resize(names_.size(), 0);
  }
  for (std::size_t n = 0; n < at.size(); ++n) {
    counts.atoms[at[n]] += point.uses[n].atoms;
    ++counts.points[at[n]];
  }
  return true;
}

// Positions made on an older copy still fit, since names are only appended. Counts shorter than
// names_ leave the newer names unchanged.
void PairUse::add_counts(const Counts& counts) {
  for (std::size_t n = 0; n < counts.atoms.size() && n < names_.size(); ++n) {
    names_[n].atoms += counts.atoms[n];
    names_[n].points += counts.points[n];
  }
}

bool PairUse::used(int i, int j) const {
  const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
  // The signs are tested before the converted indexes are used, and the row before its column; an
  // index pair beyond what was recorded is simply unused.
  return i >= 0 && j >= 0 && a < used_.size() && b < used_[a].size() &&
         used_[a][b] != 0;
}

std::vector<Warning> PairUse::name_warnings() const {
  std::vector<Warning> found;
  for (const Name& n : names_) {
    if (n.filed) continue;
    found.push_back({n.place, "atom name " + quoted(n.name) +
                                  " matches no parameter entry: its " +
                                  std::to_string(n.atoms) + " atoms in " +
                                  std::to_string(n.points) +
                                  " data points add nothing to the model"});
  }
  return found;
}

std::vector<Warning> PairUse::warnings(const Globe& g,
                                       const Labels& labels) const {
  std::vector<Warning> found = name_warnings();
  for (Warning& w : entry_warnings(g, labels)) found.push_back(std::move(w));
  return found;
}

std::vector<Warning> PairUse::entry_warnings(const Globe& g,
                                             const Labels& labels) const {
  std::vector<Warning> found;
  // In pair mode a label is a join of two names, and may be that of two
  // different pairs (CAH: C with AH and CA with H).
  if (!g.ifcombrul) {
    for (std::size_t entry = 0; entry < taken_.size(); ++entry) {
      const auto& list = taken_[entry];
      if (list.size() < 2) continue;
      // taken_ counts entries from 0, while labels and messages count from 1.
      const int i = static_cast<int>(entry) + 1;
      found.push_back({place(labels, i),
                       entry_name(g, labels, i) + " takes the atom pairs " +
                           quoted(list[0].first) + " with " +
                           quoted(list[0].second) + " and " +
                           quoted(list[1].first) + " with " +
                           quoted(list[1].second) + ": their joins collide"});
    }
  }
  // The exports give an entry to the pairs of the data's atom names that
  // take it (and every label of combination rules a type of its own), so
  // a pair-mode entry no pair of those names takes is not exported.
  std::vector<char> exported;
  if (!g.ifcombrul) {
    exported.assign(static_cast<std::size_t>(g.npara), 0);
    const PairIndex index(labels.atompair, g.npara, g.ifcombrul);
    // Both orders of two names are looked up, and a name with itself. Dividing by the number of
    // columns turns an index into its 0-based row, the position read below as i - 1.
    for (const Name& x : names_) {
      for (const Name& y : names_) {
        for (int e : index.entries(x.name, y.name)) {
          exported[static_cast<std::size_t>(e / index.columns())] = 1;
        }
      }
    }
  }
  for (int i = 1; i <= g.npara; ++i) {
    bool taken = false;
    for (int j = 1; j <= entry_columns(g) && !taken; ++j) {
      // Under combination rules an entry may stand as row or as column. If only (1, 3) is
      // recorded, entry 3 is found through used(j, i) at j = 1.
      taken = used(i, j) || (g.ifcombrul && used(j, i));
    }
    if (taken) continue;
    // The test of ifcombrul must come first: under combination rules exported stays empty and must
    // not be indexed.
    if (g.ifcombrul || exported[static_cast<std::size_t>(i - 1)]) {
      found.push_back({place(labels, i),
                       entry_name(g, labels, i) +
                           " takes no atom pair: it stays at its start, "
                           "which the exports give any pair of atom names "
                           "it names",
                       Severity::note});
    } else {
      found.push_back({place(labels, i),
                       entry_name(g, labels, i) +
                           " takes no atom pair: it stays at its start, and "
                           "the exports leave it out, as no two atom names "
                           "of the data name it",
                       Severity::note});
    }
  }
  return found;
}

}  // namespace tarnel
