/*
 * Builds one row list for a run, training points first and then the judged validation points, and
 * numbers the dissociation curves across it. Runs of neighbouring rows with one number then become
 * curves, with a name, a separation range and errors; the sets get their errors last, from the
 * same finished rows. The row order matters to callers: csv_table looks rows up by position.
 */
#include "report/curve_errors.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fitting/folds.h"
#include "geometry/curves.h"

namespace tarnel {

namespace {

bool separator(char c) {
  return c == ' ' || c == '-' || c == '_' || c == ',' || c == ':' || c == '/';
}

// The figures of the rows that `take` accepts.
template <class Take>
ErrorFigures errors_of(const std::vector<PointRow>& rows, Take take) {
  // The error is model minus energy, so a positive one means the model lies too high.
  return error_figures(rows.size(), take, [&](std::size_t k) {
    return rows[k].model - rows[k].energy;
  });
}

}  // namespace

std::string common_name(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string prefix = names.front();
  for (const std::string& n : names) {
    // The prefix can only shrink, so after the loop it is no longer than the shortest name, and
    // n[at] below is read only where a name goes on past it.
    const auto end =
        std::mismatch(prefix.begin(), prefix.end(), n.begin(), n.end()).first;
    prefix.erase(end, prefix.end());
  }
  // Whole when every name ends there or goes on with a separator.
  const std::size_t at = prefix.size();
  const bool whole = std::all_of(names.begin(), names.end(), [&](auto& n) {
    return n.size() == at || separator(n[at]);
  });
  if (!whole) {
    // With "dimer 10" and "dimer 12" the shared "dimer 1" would split a number; the last separator
    // is at 5, which leaves "dimer". Without a separator cut stays 0 and the name becomes empty.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (separator(prefix[i])) cut = i;
    }
    prefix.erase(cut);
  }
  while (!prefix.empty() && separator(prefix.back())) prefix.pop_back();
  return prefix;
}

RunPoints run_points(const Record& rec) {
  RunPoints out;
  const Globe& g = rec.g;
  const DataSets& ds = rec.sets;
  if (ds.used()) {
    for (const SetFigures& f : ds.figures) {
      // Pushed in the order of the figures, so that a point's set number indexes this list
      // directly.
      out.sets.push_back({f.directory, f.validate, {}});
    }
  } else {
    out.sets.push_back({".", false, {}});
  }
  const std::size_t n = rec.model.size();
  std::vector<int> group;
  if (ds.point_set.empty()) {
    group = curve_ids(rec.signatures, rec.separations, rec.shapes);
  } else {
    group = point_groups(rec.signatures, rec.separations, ds.point_set,
                         rec.shapes);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The rows and the record's vectors count from 0, the Globe accessors from 1.
    const int k = static_cast<int>(i) + 1;
    PointRow p;
    p.name = i < rec.point_names.size() ? rec.point_names[i]
                                        : "point " + std::to_string(k);
    p.set = ds.point_set.empty() ? 0 : ds.point_set[i];
    p.reference = rec.e_read[i];
    p.coulomb = g.eq(k);
    p.energy = g.e(k);
    p.model = rec.model[i];
    p.weight = g.w(k);
    p.separation = i < rec.separations.size() ? rec.separations[i] : NAN;
    // Shifted by one to keep 0 free for "no curve".
    p.curve = i < group.size() ? group[i] + 1 : 0;
    out.rows.push_back(std::move(p));
  }
  // The validation sets' curves numbered on, set by set.
  int next = group_count(group);
  for (std::size_t first = 0; first < ds.judged.size();) {
    std::size_t last = first;
    while (last < ds.judged.size() &&
           ds.judged[last].set == ds.judged[first].set) {
      ++last;
    }
    std::vector<std::size_t> signatures;
    std::vector<double> separations;
    std::vector<MoleculeShape> shapes;
    for (std::size_t k = first; k < last; ++k) {
      signatures.push_back(ds.judged[k].signature);
      separations.push_back(ds.judged[k].separation);
      shapes.push_back(ds.judged[k].shape);
    }
    // Grouping each set by itself keeps a curve from spanning two sets. If training used 3 groups,
    // id 0 of the first validation set becomes curve 4.
    const std::vector<int> ids = curve_ids(signatures, separations, shapes);
    for (std::size_t k = first; k < last; ++k) {
      const JudgedPoint& j = ds.judged[k];
      out.rows.push_back({j.name, j.set, j.reference, j.coulomb, j.energy,
                          j.model, j.weight, j.separation,
                          next + ids[k - first] + 1});
    }
    next += group_count(ids);
    first = last;
  }
  // Runs of one number: a curve from two points on, else a lone point.
  std::vector<PointRow>& rows = out.rows;
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t last = first;
    while (last + 1 < rows.size() && rows[last + 1].curve == rows[first].curve)
      ++last;
    if (last == first) {
      // The number is given up but not reused, so curve numbers can have gaps.
      rows[first].curve = 0;
      ++out.lone_points;
    } else {
      CurveRow c;
      c.number = rows[first].curve;
      c.set = rows[first].set;
      c.first = first;
      c.last = last;
      std::vector<std::string> names;
      for (std::size_t k = first; k <= last; ++k) names.push_back(rows[k].name);
      c.name = common_name(names);
      // Only the two end rows are compared, which gives the full range when separation rises or
      // falls steadily along the curve.
      c.nearest = std::min(rows[first].separation, rows[last].separation);
      c.farthest = std::max(rows[first].separation, rows[last].separation);
      c.errors = errors_of(
          rows, [&](std::size_t k) { return k >= first && k <= last; });
      out.curves.push_back(std::move(c));
    }
    first = last + 1;
  }
  for (std::size_t s = 0; s < out.sets.size(); ++s) {
    out.sets[s].errors = errors_of(rows, [&](std::size_t k) {
      return rows[k].set == static_cast<int>(s);
    });
  }
  return out;
}

std::vector<std::size_t> worst_first(const std::vector<CurveRow>& curves) {
  std::vector<std::size_t> order(curves.size());
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](std::size_t i) {
    const double r = curves[i].errors.rmse;
    // NaN compares false with everything and would break the ordering the sort needs; as minus
    // infinity it goes last. RMSEs of 0.2, NaN and 0.5 give the order 2, 0, 1.
    return std::isnan(r) ? -INFINITY : r;
  };
  std::stable_sort(
      order.begin(), order.end(),
      [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  return order;
}

}  // namespace tarnel
