/*
 * Reads the parameter sets into the tables of Globe and Labels, and logs the final values.
 * read_parameter_sizes() must run first, since npara and nopt size everything that
 * read_parameter_entries() makes. With ifcombrul set, each set belongs to an atom type and the
 * tables have to cover pairs of types; otherwise each set is a pair type of its own.
 */
#include "driver/parameters.h"

#include <vector>

#include "core/error.h"
#include "core/warnings.h"
#include "geometry/input_warnings.h"
#include "potentials/unlike_pairs.h"

namespace tarnel {

void read_parameter_sizes(TextFile& in, Log& log, Globe& g) {
  in.begin();
  g.npara = in.next_int("the number of parameter sets (npara)");
  g.nopt = in.next_int("the number of optimized sets (nopt)");
  // Asked right after nopt is read, so that the error below can point to its line.
  const long line = in.value_line();
  in.end();
  log.line(LogLine()
               .text("the number of parameters you will optimize is: ")
               .integer(g.nopt));
  log.separator();
  if (g.nopt > g.npara) {
    throw input_error(
        in.name(), line,
        "expected at most npara (" + std::to_string(g.npara) +
            ") optimized sets, found nopt = " + std::to_string(g.nopt));
  }
}

// Trimming both parts closes the gap between them: "C" and "H" from 6-wide fields give "CH" in a
// 12-wide one, not "C     H".
std::string join_label(std::string_view first, std::string_view second) {
  return fixed_width(
      std::string(trim_right(first)) + std::string(trim_right(second)), 12);
}

void read_parameter_entries(TextFile& in, Log& log, Globe& g, Labels& labels) {
  log.line(LogLine().text("the initial parameters are:"));
  // The entries are read before the tables are made, so that a count
  // larger than the file ends at its end, not in a huge allocation.
  struct Entry {
    std::string label;
    double d, r, a;
  };
  std::vector<Entry> entries;
  for (int i = 1; i <= g.npara; ++i) {
    const std::string n = std::to_string(i);
    Entry entry;
    in.begin();
    entry.label = g.ifcombrul ? in.next_text("the label of atom type " + n, 6)
                              : in.next_text("the label of pair type " + n, 12);
    entry.d = in.next_real("d of parameter set " + n);
    entry.r = in.next_real("r of parameter set " + n);
    entry.a = in.next_real("a of parameter set " + n);
    // One line number per set, in order: lines[i - 1] belongs to set i.
    labels.lines.push_back(in.value_line());
    in.end();
    log.line(
        LogLine().text(entry.label).real(entry.d).real(entry.r).real(entry.a));
    log.separator();
    entries.push_back(std::move(entry));
  }

  const int columns = entry_columns(g);
  labels.atomtype = Array1<std::string>(g.ifcombrul ? g.npara : 0);
  labels.atompair = Array2<std::string>(g.npara, columns);
  g.d = Array2<double>(g.npara, columns);
  g.r = Array2<double>(g.npara, columns);
  g.a = Array2<double>(g.npara, columns);
  // Only sized here, one element per optimized set; no values are stored in them yet.
  for (Array1<double>* v : {&g.gd, &g.gr, &g.ga}) {
    *v = Array1<double>(g.nopt);
  }
  for (int i = 1; i <= g.npara; ++i) {
    const Entry& entry = entries[static_cast<std::size_t>(i - 1)];
    // Each set fills a single cell of its row in d, r and a. The tables count from 1, the entries
    // vector from 0.
    const int col = own_column(g, i);
    if (g.ifcombrul) {
      labels.atomtype(i) = entry.label;
    } else {
      labels.atompair(i, 1) = entry.label;
    }
    g.d(i, col) = entry.d;
    g.r(i, col) = entry.r;
    g.a(i, col) = entry.a;
  }
  if (g.ifcombrul) {
    // Both orders of a pair get a label: types C and H give CC, CH, HC and HH.
    for (int i = 1; i <= g.npara; ++i) {
      for (int j = 1; j <= g.npara; ++j) {
        labels.atompair(i, j) =
            join_label(labels.atomtype(i), labels.atomtype(j));
      }
    }
  }
  // On the values as read, before the rules pass them through.
  for (const Warning& w : parameter_warnings(g, labels)) warn(w);
  // Needs the cells filled above, and the warnings must come before it because they are about the
  // values as read.
  if (g.ifcombrul) derive_pairs_from_table(g);
}

void print_final_parameters(Log& log, const Globe& g, const Labels& labels) {
  const int columns = entry_columns(g);
  LogLine names;
  names.text("atompair=");
  // The row index runs fastest, here and for the values below, so the n-th name belongs to the
  // n-th value. With two rows and two columns the order is (1,1), (2,1), (1,2), (2,2).
  for (int j = 1; j <= columns; ++j) {
    for (int i = 1; i <= g.npara; ++i) names.text(labels.atompair(i, j));
  }
  log.line(names);
  log.separator();
  const std::pair<const char*, const Array2<double>*> matrices[] = {
      {"d0=", &g.d}, {"r0=", &g.r}, {"a0=", &g.a}};
  for (const auto& [label, m] : matrices) {
    LogLine values;
    values.text(label);
    for (int j = 1; j <= columns; ++j) {
      for (int i = 1; i <= g.npara; ++i) values.real((*m)(i, j));
    }
    log.line(values);
    log.separator();
  }
  log.line(LogLine().text("the final parameters are list here"));
  // One line per set read, from the same cells that read_parameter_entries() filled; derived pairs
  // appear only in the matrices above.
  for (int i = 1; i <= g.npara; ++i) {
    const int col = own_column(g, i);
    log.line(LogLine()
                 .text(entry_label(labels, g, i))
                 .real(g.d(i, col))
                 .real(g.r(i, col))
                 .real(g.a(i, col)));
  }
}

}  // namespace tarnel
