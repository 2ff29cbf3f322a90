// The five-file layout: reference energies in QM.txt, one list line per
// point in molfile.txt (and molfile1.txt in the xyz layout) naming its
// geometry files; the geometry on all threads, the points appended in
// order.
#pragma once

#include <memory>

#include "sets/readers.h"

namespace tarnel {

// Moves every file past the data points before the first one used.
void skip_to_first_point(int ninitial, Layout layout, TextFile& qm,
                         ListFiles& lists);

// Reads request.nmole data points from request.ninitial on, with at most
// request.numcord distances per index pair, appending them to g and set
// (see PointReader::read). Geometry files named in the list files are
// taken from `dir` (see in_directory). A fault stops the run where reading
// one point after the other would have stopped it, with the same log
// before it. Once all are read, the texts of qm and the list files are
// freed: nothing reads them after the points. The points' lists, made on
// the threads, are left in set.kept: freeing them here took about a
// millisecond of frees across threads; a caller that keeps the set long
// clears it.
void read_data_points(const ReadRequest& request, const Labels& labels,
                      Globe& g, PointSet& set, TextFile& qm, ListFiles& lists,
                      Log& log, PairUse& use, const std::string& dir);

std::unique_ptr<PointReader> five_file_reader();

}  // namespace tarnel
