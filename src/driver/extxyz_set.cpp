#include "driver/extxyz_set.h"

#include "geometry/extxyz.h"
#include "report/curve_errors.h"
#include "report/extxyz_file.h"

namespace tarnel {

std::string extxyz_results(const Record& rec) {
  const RunPoints points = run_points(rec);
  const bool sets = !rec.sets.point_set.empty();
  std::string out;
  ExtxyzFrame frame;
  const auto write = [&](const KeptFrame& kept, const PointRow& row) {
    if (kept.text.index == 0) return;
    // Parsed once already, when it was read.
    parse_frame(kept.text, kept.file, frame);
    const bool validates = points.sets[static_cast<std::size_t>(row.set)].validates;
    write_result_frame(frame,
                       {row.reference, row.coulomb, row.energy, row.model,
                        kept.file, row.curve,
                        sets ? (validates ? "validate" : "train") : ""},
                       out);
  };
  const std::size_t n = rec.model.size();
  for (std::size_t i = 0; i < n && i < rec.frames.size(); ++i) {
    write(rec.frames[i], points.rows[i]);
  }
  for (std::size_t j = 0; j < rec.judged_frames.size(); ++j) {
    write(rec.judged_frames[j], points.rows[n + j]);
  }
  return out;
}

}  // namespace tarnel
