#include "report/engine_exports.h"

#include <algorithm>
#include <cstdio>

#include "core/freeformat.h"
#include "core/number_format.h"
#include "core/utf8_text.h"
#include "core/warnings.h"
#include "potentials/function.h"
#include "report/data_reach.h"
#include "report/openmm.h"
#include "report/pair_entries.h"

namespace tarnel {

namespace {

// The atom names an export gives types to: in combination-rule mode the
// table's types first, then the geometry's other names; in pair mode the
// geometry's names.
std::vector<std::string> export_names(const Record& rec) {
  const Globe& g = rec.g;
  std::vector<std::string> names;
  if (g.ifcombrul) {
    for (int i = 1; i <= g.npara; ++i) {
      names.emplace_back(trim_right(entry_label(rec.labels, g, i)));
    }
  }
  for (const std::string& name : rec.atom_names) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

// What the fit said of its parameters, as comment lines at the head of an
// export (for LAMMPS and Python alike). Each line ends in a full stop, so
// that none ends in a character an input language would join lines on.
std::string warning_comments(const Record& rec) {
  std::string out;
  std::vector<std::string> w = rec.fit.warnings;
  std::vector<Severity> sev = rec.fit.severities;
  sev.resize(w.size(), Severity::warning);
  // In a run judged in full, what the validation sets said of the
  // parameters too.
  for (std::size_t n = 0; n < rec.warnings.size() && full_judgement(); ++n) {
    if (rec.warnings[n].starts_with("validation set ")) {
      w.push_back(rec.warnings[n]);
      sev.push_back(n < rec.warning_severities.size()
                        ? rec.warning_severities[n]
                        : Severity::warning);
    }
  }
  // What spoils the parameters first, under a line that says so.
  bool spoilt = false;
  for (std::size_t n = 0; n < w.size(); ++n) {
    spoilt = spoilt || n >= sev.size() || sev[n] == Severity::warning;
  }
  if (spoilt && full_judgement()) {
    out += "# warning: do not use these parameters as they are: the fit "
           "warned of them (below).\n";
  }
  for (std::size_t n = 0; n < w.size(); ++n) {
    const bool note = n < sev.size() && sev[n] == Severity::note &&
                      full_judgement();
    if (note) continue;
    out += "# warning: " + utf8_printable(w[n]) + ".\n";
  }
  for (std::size_t n = 0; n < w.size(); ++n) {
    const bool note = n < sev.size() && sev[n] == Severity::note &&
                      full_judgement();
    if (note) out += "# note: " + utf8_printable(w[n]) + ".\n";
  }
  return out;
}

}  // namespace

namespace {

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// What the cutoff keeps and drops, in comment lines.
std::vector<std::string> cutoff_notes(const Record& rec, const Form& form,
                                      const DataReach& reach, double cutoff,
                                      bool chosen, bool coulomb) {
  const std::string far = format_number17(reach.farthest_any);
  if (!chosen) {
    return {"(past the farthest pair of the data, " + far +
            " angstrom: the fit has no cutoff; --lammps-cutoff sets one)"};
  }
  std::vector<std::string> notes;
  if (cutoff > reach.farthest_any) {
    notes.push_back("(--lammps-cutoff; past the farthest pair of the data, " +
                    far + " angstrom)");
    return notes;
  }
  notes.push_back(
      "(--lammps-cutoff; the fit has none, and the data's pairs "
      "reach " +
      far + " angstrom)");
  const CutoffLoss loss = cutoff_loss(rec, form, cutoff);
  if (loss.point > 0) {
    notes.push_back(
        "beyond it a data point loses up to " + short_number(100 * loss.share) +
        " % of its pair energy (data point " + std::to_string(loss.point) +
        "; of the sum of the magnitudes of its terms)");
  }
  if (coulomb) {
    notes.push_back(
        "the Coulomb term is cut at " +
        format_number17(cutoff_beyond(reach)) +
        " angstrom instead, past the data's farthest pair: no data point "
        "loses any of it");
  }
  return notes;
}

// The first point and the energy an engine should give for it.
std::string point_title(const Record& rec, const ExportChoices& choices) {
  const double model = rec.model.empty() ? 0 : rec.model[0];
  const double energy = model + (choices.coulomb ? rec.g.eq(1) : 0.0);
  return "tarnel data point 1 (" +
         (rec.point_names.empty() ? std::string() : rec.point_names[0]) +
         "): " + (choices.coulomb ? "model plus Coulomb" : "model") +
         " energy " + format_number17(energy / kKjPerKcal) +
         " kcal/mol = " + format_number17(energy) + " kJ/mol";
}

}  // namespace

LammpsFiles lammps_file(const Record& rec, const ExportChoices& choices) {
  const PairEntries entries(rec.g, rec.labels);
  const Form& form = *find_form(rec.s.pottype);
  const DataReach reach = data_reach(rec);
  LammpsText how;
  const bool chosen = choices.cutoff > 0;
  how.cutoff = chosen ? choices.cutoff : cutoff_beyond(reach);
  how.ifcombrul = rec.g.ifcombrul;
  how.table_name = choices.table_name;
  how.coulomb = choices.coulomb;
  how.coulomb_cutoff = std::max(how.cutoff, cutoff_beyond(reach));
  // A little below the nearest distance, so that the data's own pairs are
  // inside the table however they round.
  how.table_inner = reach.nearest > 0 ? 0.95 * reach.nearest : 0;
  how.notes =
      cutoff_notes(rec, form, reach, how.cutoff, chosen, choices.coulomb);
  const LammpsExport e = lammps_export(form, entries, export_names(rec));
  LammpsFiles files = lammps_text(e, how);
  if (files.refusal.empty() && !rec.first_point.x.empty()) {
    files.data = lammps_data(e, rec.first_point, point_title(rec, choices));
  }
  if (!files.input.empty()) files.input = warning_comments(rec) + files.input;
  return files;
}

std::string openmm_file(const Record& rec, const ExportChoices& choices) {
  const PairEntries entries(rec.g, rec.labels);
  std::string out =
      warning_comments(rec) +
      openmm_module(*find_form(rec.s.pottype), entries, export_names(rec),
                    rec.g.ifcombrul, choices.coulomb);
  if (!rec.first_point.x.empty() && !rec.model.empty()) {
    out += openmm_point(rec.first_point,
                        rec.model[0] + (choices.coulomb ? rec.g.eq(1) : 0.0));
  }
  return out;
}

}  // namespace tarnel
