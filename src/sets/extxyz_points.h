// Extended XYZ data sets (--data): one frame per data point, its energy,
// molecules and charges from its keys and columns, filed by the same
// geometry functions and appended by the same function as the points of
// the five-file layout, so that every fit, report and export works on them
// unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/freeformat.h"
#include "core/name_table.h"
#include "core/settings.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"
#include "sets/point_set.h"

namespace tarnel {

struct ReadRequest;
class PointReader;

// Info keys tried for the reference energy, in order (--energy-key: one).
inline constexpr std::string_view kEnergyKeys[] = {
    "interaction_energy", "energy", "binding_energy"};
// Per-atom integer columns splitting a frame into its two molecules (the
// smaller value first), then info keys giving the first molecule's atom
// count (--fragment-key: one of either kind).
inline constexpr std::string_view kFragmentColumns[] = {"molecule",
                                                        "fragment"};
inline constexpr std::string_view kFirstCountKeys[] = {"n1",
                                                       "first_molecule_atoms"};
// Per-atom charge columns; ASE writes initial charges as initial_charges.
inline constexpr std::string_view kChargeColumns[] = {
    "charge", "charges", "initial_charges"};

// Factor from `unit` to kJ/mol (CODATA 2018, see README); none when unknown.
std::optional<double> energy_unit_factor(std::string_view unit);

struct ExtxyzSettings {
  std::string energy_key;    // empty: kEnergyKeys
  std::string fragment_key;  // empty: kFragmentColumns, then kFirstCountKeys
  // A per-atom text column naming each atom, in place of its species (the
  // names then mapped by --types as the five files' are); empty: none.
  std::string type_key;
  std::string energy_unit;   // empty: kJ/mol; a frame's energy_unit key wins
  const NameTable* charges = nullptr;  // --charges, when no charge column
  const NameTable* types = nullptr;    // --types
  bool need_charges = false;  // the Coulomb energy is removed
};

// One frame as a data point, before its pairs are filed.
struct FramePoint {
  double e = 0;      // reference energy in kJ/mol
  std::string name;  // its name key, else "point K"
  Atoms atoms;       // first molecule first; charges 0 without any
  std::vector<std::string> species;  // of each atom of `atoms`, as read
  bool charged = false;              // from a column or the charge table
  bool periodic = false;
  bool unit_assumed = false;  // no energy_unit key nor --energy-unit
};

// The note on a file whose frames give no energy unit.
std::string assumed_unit_note();

// Every frame of one file as a data point, numbered from `first` (names
// and messages). A malformed frame throws Error naming file, frame, line.
std::vector<FramePoint> read_extxyz_set(const DataFile& file,
                                        const ExtxyzSettings& settings,
                                        int first = 1);

// Appends the points of frames request.ninitial to request.nfinal
// (counted over the files in order; nfinal 0: to the last) to g and set,
// as every reader does (see PointReader::read); a numcord of 0 allows as
// many distances as the data need. The files are added to
// set.data_files. Returns the number of points appended.
int read_extxyz_points(const std::vector<DataFile>& files,
                       const ReadRequest& request, const Labels& labels,
                       Globe& g, PointSet& set, Log& log, PairUse& use);

std::unique_ptr<PointReader> extxyz_reader();

// TextFile bounds for a data file: lines as in every input, the file size
// far above (a set of 10^5 frames is some hundred megabytes).
inline constexpr std::size_t kMaxDataFile = std::size_t{1} << 33;

}  // namespace tarnel
