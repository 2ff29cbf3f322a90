// Reading the data points of one run directory: reference energies, list
// lines and geometry files, the geometry on all threads, the results in
// point order.
#pragma once

#include <string>

#include "core/freeformat.h"
#include "report/run_record.h"
#include "driver/progress.h"
#include "geometry/distance.h"
#include "geometry/input_warnings.h"

namespace tarnel {

// The gaussian weight of a point with energy e: sigma is both the centre
// of the bell and a factor applied after the division by c.
double gaussian_weight(double e, double s, double c);

// A file of directory `dir` as opened: the name itself for the main
// directory (dir empty) or an absolute name, else dir/name.
std::string in_directory(const std::string& dir, const std::string& name);

// Moves every file past the data points before the first one used.
void skip_to_first_point(int ninitial, Layout layout, TextFile& qm,
                         ListFiles& lists);

// Reads `nmole` data points with at most `numcord` distances per index
// pair, appending them to rec (energies, weights, Coulomb energies, the
// pair table, names) after the points already there. Geometry files named
// in the list files are taken from `dir` (see in_directory). A fault stops
// the run where reading one point after the other would have stopped it,
// with the same log before it. Once all are read, the texts of qm and the
// list files are freed: nothing reads them after the points. The points'
// lists, made on the threads, are left in rec.kept: freeing them here took
// about a millisecond of frees across threads; a caller that keeps the
// record long clears it.
void read_data_points(const Settings& s, Layout layout, int nmole, int numcord,
                      Record& rec, TextFile& qm, ListFiles& lists, Log& log,
                      Progress* progress, PairUse& use,
                      const std::string& dir = "");

}  // namespace tarnel
