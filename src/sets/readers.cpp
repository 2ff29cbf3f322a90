/*
 * Picks a set's reader from a table of formats and turns a control file's counts and settings into
 * a read request.
 */
#include "sets/readers.h"

#include "sets/extxyz_points.h"
#include "sets/five_files.h"

namespace tarnel {

namespace {

// The first match wins, and these two tests between them accept every place, so a row for a
// further format has no effect after them.
constexpr ReaderRow kReaders[] = {
    {"five-file layout",
     [](const SetPlace& place) { return place.data.empty(); },
     five_file_reader},
    {"extended XYZ",
     [](const SetPlace& place) { return !place.data.empty(); },
     extxyz_reader},
};

}  // namespace

ReadRequest control_request(const Globe& g, const Settings& s,
                            const ExtxyzSettings& extxyz) {
  ReadRequest r;
  r.s = &s;
  // Any layout name other than "xyz" is read as mol.
  r.layout = layout_name(s) == "xyz" ? Layout::xyz : Layout::mol;
  r.ninitial = g.ninitial;
  r.nfinal = g.nfinal;
  r.nmole = g.nmole;
  r.numcord = g.numcord;
  r.extxyz = extxyz;
  return r;
}

std::span<const ReaderRow> point_readers() { return kReaders; }

std::unique_ptr<PointReader> open_reader(const SetPlace& place) {
  for (const ReaderRow& row : kReaders) {
    if (!row.reads(place)) continue;
    std::unique_ptr<PointReader> reader = row.make();
    reader->open(place);
    return reader;
  }
  return nullptr;
}

}  // namespace tarnel
