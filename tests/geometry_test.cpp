// Filing of intermolecular pairs under the index pairs, the Coulomb sum,
// and the allocation stops of the state's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/globe.h"
#include "driver/parameters.h"
#include "geometry/distance.h"
#include "test_state.h"

namespace tarnel {
namespace {

struct Atom {
  const char* name;
  double x, y, z, q;
};

Atoms make_atoms(std::vector<Atom> first, std::vector<Atom> second) {
  Atoms atoms;
  atoms.n1 = static_cast<int>(first.size());
  first.insert(first.end(), second.begin(), second.end());
  for (const Atom& a : first) {
    atoms.name.push_back(fixed_width(a.name, 6));
    atoms.x.push_back(a.x);
    atoms.y.push_back(a.y);
    atoms.z.push_back(a.z);
    atoms.q.push_back(a.q);
    atoms.line.push_back(0);
  }
  return atoms;
}

// Labels as the parameter table builds them.
Array2<std::string> comb_labels(const std::vector<std::string>& types) {
  const int n = static_cast<int>(types.size());
  Array2<std::string> labels(n, n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      labels(i, j) = join_label(types[i - 1], types[j - 1]);
  }
  return labels;
}

Array2<std::string> pair_labels(const std::vector<std::string>& pairs) {
  Array2<std::string> labels(static_cast<int>(pairs.size()), 1);
  for (std::size_t m = 0; m < pairs.size(); ++m) {
    labels(static_cast<int>(m) + 1, 1) = fixed_width(pairs[m], 12);
  }
  return labels;
}

ListFiles no_lists() {
  return {TextFile("molfile.txt", ""), std::nullopt, {}, {}, {}};
}

// Files one point into g.pairs as a run does; returns its Coulomb energy.
double file(const Atoms& atoms, const PairIndex& index, bool ifcoul, int k,
            Globe& g, ListFiles& lists) {
  add_point(file_pairs(atoms, index, ifcoul, g.numcord, k, "here"), lists,
            g.pairs);
  return file_pairs(atoms, index, ifcoul, g.numcord, k, "here").eq;
}
double file(const Atoms& atoms, const PairIndex& index, bool ifcoul, int k,
            Globe& g) {
  ListFiles lists = no_lists();
  return file(atoms, index, ifcoul, k, g, lists);
}

Globe state(int npara, bool ifcombrul, int numcord = 10) {
  return test_state(ifcombrul,
                    std::vector<std::array<double, 3>>(
                        static_cast<std::size_t>(npara), {1.0, 3.0, 12.0}),
                    0, 1, numcord);
}

// First molecule C then H, second H then C: the loop visits CH, CC, HH, HC.
const Atoms kWorked = make_atoms({{"C", 0, 0, 0, 0}, {"H", 1, 0, 0, 0}},
                                 {{"H", 0, 0, 2, 0}, {"C", 0, 0, 3, 0}});

TEST(FilePairs, CombinationRulesUseTheForwardLabel) {
  Globe g = state(2, true);
  const PairIndex index(comb_labels({"C", "H"}), 2, true);
  EXPECT_EQ(file(kWorked, index, false, 1, g), 0.0);
  const double ch = 2.0, cc = 3.0, hh = std::sqrt(5.0), hc = std::sqrt(10.0);
  EXPECT_EQ(g.pairs.distances(1, 1, 2).size(), 1u);
  EXPECT_EQ(g.pairs.distances(1, 1, 2)[0], ch);
  EXPECT_EQ(g.pairs.distances(1, 1, 1)[0], cc);
  EXPECT_EQ(g.pairs.distances(1, 2, 2)[0], hh);
  EXPECT_EQ(g.pairs.distances(1, 2, 1)[0], hc);
}

TEST(FilePairs, PairModeTakesEitherOrderOnce) {
  Globe g = state(3, false);
  const PairIndex index(pair_labels({"CH", "CC", "HH"}), 3, false);
  file(kWorked, index, false, 1, g);
  const auto ch = g.pairs.distances(1, 1, 1);
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0], 2.0);              // the C-H pair, forward
  EXPECT_EQ(ch[1], std::sqrt(10.0));  // the H-C pair, reverse
  EXPECT_EQ(g.pairs.distances(1, 2, 1).size(), 1u);
  EXPECT_EQ(g.pairs.distances(1, 3, 1).size(), 1u);  // HH once, not twice
}

TEST(FilePairs, EveryMatchingEntryGetsTheDistance) {
  // C in the first molecule and AH in the second join to CAH, the label of
  // (C, AH) and of (CA, H) alike.
  Globe g = state(4, true);
  const PairIndex index(comb_labels({"C", "CA", "H", "AH"}), 4, true);
  file(make_atoms({{"C", 0, 0, 0, 0}}, {{"AH", 0, 0, 4, 0}}), index, false, 1,
       g);
  EXPECT_EQ(g.pairs.distances(1, 1, 4).size(), 1u);
  EXPECT_EQ(g.pairs.distances(1, 2, 3).size(), 1u);
  EXPECT_EQ(g.pairs.groups(1).size(), 2u);
  // Pair mode with CH and HC both listed: a C-H pair goes under both.
  Globe p = state(2, false);
  file(kWorked, PairIndex(pair_labels({"CH", "HC"}), 2, false), false, 1, p);
  EXPECT_EQ(p.pairs.distances(1, 1, 1).size(), 2u);
  EXPECT_EQ(p.pairs.distances(1, 2, 1).size(), 2u);
}

// Points appended in order: each point's groups, the distinct atom names in
// the order first seen, and one signature per point, equal for the same two
// molecules.
TEST(AddPoint, AppendsGroupsNamesAndSignatures) {
  Globe g = state(2, true);
  const PairIndex index(comb_labels({"C", "H"}), 2, true);
  ListFiles lists = no_lists();
  const Atoms moved = make_atoms({{"C", 0, 0, 0, 0}, {"H", 1, 0, 0, 0}},
                                 {{"H", 0, 0, 5, 0}, {"C", 0, 0, 6, 0}});
  const Atoms swapped = make_atoms({{"H", 0, 0, 0, 0}, {"C", 1, 0, 0, 0}},
                                   {{"H", 0, 0, 5, 0}, {"C", 0, 0, 6, 0}});
  file(kWorked, index, false, 1, g, lists);
  file(moved, index, false, 2, g, lists);
  file(swapped, index, false, 3, g, lists);
  EXPECT_EQ(g.pairs.groups(1).size(), 4u);
  EXPECT_EQ(g.pairs.distances(2, 1, 1)[0], 6.0);  // C-C of the second point
  EXPECT_EQ(g.pairs.distances(1, 1, 1)[0], 3.0);  // the first is kept
  // Trimmed, in the order first seen.
  EXPECT_EQ(lists.atom_names, (std::vector<std::string>{"C", "H"}));
  ASSERT_EQ(lists.signatures.size(), 3u);
  EXPECT_EQ(lists.signatures[0], lists.signatures[1]);
  EXPECT_NE(lists.signatures[1], lists.signatures[2]);
}

TEST(FilePairs, CoulombEnergyAndLimits) {
  Globe g = state(1, true, 1);
  const PairIndex index(comb_labels({"X"}), 1, true);
  const Atoms ions = make_atoms({{"X", 0, 0, 0, 1}}, {{"X", 1, 0, 0, -1}});
  EXPECT_EQ(file(ions, index, true, 1, g), -1389.3544921875);
  EXPECT_EQ(file(ions, index, false, 2, g), 0.0);
  // A name that differs in case only is not filed, but its charge counts.
  const Atoms other = make_atoms({{"x", 0, 0, 0, 1}}, {{"X", 2, 0, 0, 1}});
  EXPECT_EQ(file(other, index, true, 3, g), 1389.3544921875 * 0.5);
  EXPECT_TRUE(g.pairs.groups(3).empty());
  // Two distances where numcord allows one.
  const Atoms three =
      make_atoms({{"X", 0, 0, 0, 0}}, {{"X", 1, 0, 0, 0}, {"X", 2, 0, 0, 0}});
  EXPECT_THROW(file(three, index, false, 4, g), Error);
  const Atoms coincident = make_atoms({{"X", 1, 1, 1, 0}}, {{"X", 1, 1, 1, 0}});
  EXPECT_THROW(file(coincident, index, false, 5, g), Error);
}

TEST(Allocation, OverflowAndMemoryStops) {
  try {
    checked_count({2147483647, 2147483647, 2147483647}, sizeof(double));
    ADD_FAILURE() << "no overflow stop";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "Integer overflow when calculating the amount of memory to "
                 "allocate");
    EXPECT_EQ(e.status(), ExitStatus::allocation);
  }
  EXPECT_EQ(checked_count({-3, 5}, 8), 0u);  // a negative extent is empty
  try {
    allocate<double>(std::size_t{1} << 60);
    ADD_FAILURE() << "no memory stop";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Allocation would exceed memory limit");
    EXPECT_EQ(e.status(), ExitStatus::allocation);
  }
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The separation is the distance between the molecules' plain centroids:
// a water-like triangle centred at (0, 1, 0) and a pair centred at
// (3, 1, 4) lie 5 apart, whatever the charges and the labels.
TEST(Separation, IsTheDistanceOfTheCentroids) {
  const Atoms atoms = make_atoms(
      {{"O", 0, 0, 0, -0.8}, {"H", 1, 1.5, 0, 0.4}, {"H", -1, 1.5, 0, 0.4}},
      {{"Ne", 2, 1, 4, 0}, {"Ne", 4, 1, 4, 0}});
  const PairIndex index(comb_labels({"O", "H", "Ne"}), 3, true);
  const FiledPoint point = file_pairs(atoms, index, true, 10, 1, "here");
  EXPECT_DOUBLE_EQ(point.separation, 5.0);
  ListFiles lists = no_lists();
  Globe g = state(3, true);
  add_point(point, lists, g.pairs);
  EXPECT_EQ(lists.separations, std::vector<double>{point.separation});
}

}  // namespace
}  // namespace tarnel
