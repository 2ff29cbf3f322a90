// The readers of data points, one row per input format: the run, every
// other data set and the Python module read a set through reader_for and
// the reader's three steps, so that a new format is one row and a set is
// the same whoever reads it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/freeformat.h"
#include "core/globe.h"
#include "core/settings.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"
#include "sets/extxyz_points.h"
#include "sets/point_set.h"
#include "sets/progress.h"

namespace tarnel {

// Where a set's points are.
struct SetPlace {
  // The directory of the five-file layout as opened ("" the current one;
  // its files and geometry files are DIR/name) and as given, for messages.
  std::string directory, shown;
  std::vector<DataFile> data;  // extended XYZ files; empty: the five files
};

// What the points are read with: the control file's settings and counts
// that go with them.
struct ReadRequest {
  const Settings* s = nullptr;  // Coulomb, weights, the type map
  Layout layout = Layout::xyz;  // the five-file layout's list files
  // The points wanted: from ninitial, nmole of them in the five-file
  // layout, to frame nfinal (0: the last) of extended XYZ; at most numcord
  // distances per index pair (0: as many as the frames need).
  int ninitial = 1, nfinal = 0, nmole = 0, numcord = 0;
  ExtxyzSettings extxyz;
  // Keep each extended XYZ point's frame lines (PointSet::frames), for a
  // write-back that reads nothing again.
  bool keep_frames = false;
  Progress* progress = nullptr;
};

// The request of a control file (g: its counts; s: its settings, kept by
// reference), with the extended XYZ settings `extxyz`.
ReadRequest control_request(const Globe& g, const Settings& s,
                            const ExtxyzSettings& extxyz);

class PointReader {
 public:
  virtual ~PointReader() = default;
  // Opens the files that come before the control file, so that the first
  // missing one is named first.
  virtual void open(const SetPlace& place) = 0;
  // Opens those that the control file's layout adds.
  virtual void open_layout(Layout) {}
  // Appends the points to g (targets, weights, Coulomb energies, the pair
  // table with the parameter table's labels) and `set`, after those there;
  // returns their count. A fault stops the reading with the log of the
  // points before it.
  virtual int read(const ReadRequest& request, const Labels& labels,
                   Globe& g, PointSet& set, Log& log, PairUse& use) = 0;
};

struct ReaderRow {
  std::string_view name;
  bool (*reads)(const SetPlace& place);
  std::unique_ptr<PointReader> (*make)();
};

// The five-file layout, then extended XYZ files.
std::span<const ReaderRow> point_readers();

// The first row's reader that reads `place`, its files opened.
std::unique_ptr<PointReader> open_reader(const SetPlace& place);

}  // namespace tarnel
