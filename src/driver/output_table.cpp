/*
 * Two constant tables connect command-line options to files: one lists options that name inputs,
 * the other options that name outputs. A row holds a pointer to the member of Options with the
 * path, and an output row also holds the function that builds its text. A builder gets the run's
 * Record and an OutputContext, and returns its text or a refusal in an OutputText, leaving the
 * writing to its caller. Several builders first copy the warnings given so far into the record, so
 * what they produce depends on when they are called.
 */
#include "driver/output_table.h"

#include "core/number_format.h"
#include "core/warnings.h"
#include "driver/extxyz_set.h"
#include "report/csv_table.h"
#include "report/html_report.h"
#include "report/engine_exports.h"
#include "report/parameter_file.h"
#include "report/results_file.h"
#include "report/run_plot.h"

namespace tarnel {

namespace {

OutputText saved_parameters(Record& record, const OutputContext&) {
  return {.main = parameter_table(record)};
}

PlotChoices plot_choices(const Options& options) {
  return {options.plot_total};
}

OutputText plot(Record& record, const OutputContext& context) {
  return {.main = plot_file(record, plot_choices(context.options))};
}

OutputText report(Record& record, const OutputContext& context) {
  const ReportInputs inputs{plot_choices(context.options)};
  // Warnings and severities are taken together, at this moment, so that the two lists match. A
  // warning given by a later row can only show in outputs that take them again.
  record.warnings = warnings_given();
  record.warning_severities = severities_given();
  return {.main = html_report(record, inputs)};
}

OutputText csv(Record& record, const OutputContext&) {
  return {.main = csv_table(record)};
}

// The Coulomb term goes into an export only when the fit took it out of
// the reference energies; else the model holds it already.
std::string coulomb_refusal(const Record& record, const Options& options) {
  // An empty string means go ahead: it comes back with the option off, and also with the option on
  // and ifcoul set. Only the option on with ifcoul unset gives the text.
  if (!options.export_coulomb || record.s.ifcoul) return "";
  return "--export-coulomb: the control file keeps the Coulomb energy in the "
         "reference energies, so the fitted model holds it already";
}

// The table file, for a tabulated form, is named in the lines by its file
// name alone.
OutputText lammps(Record& record, const OutputContext& context) {
  // The validation sets' findings go at the head with the fit's own.
  record.warnings = warnings_given();
  record.warning_severities = severities_given();
  std::string refusal = coulomb_refusal(record, context.options);
  if (!refusal.empty()) return {.refusal = std::move(refusal)};
  // side_names[0] is the name with the ".table" suffix, because that suffix stands first in this
  // builder's row of kOutputs.
  LammpsFiles files = lammps_file(
      record, {context.options.lammps_cutoff, context.options.export_coulomb,
               context.side_names[0]});
  if (!files.refusal.empty()) return {.refusal = std::move(files.refusal)};
  // The order here must be that of side_suffixes in the row, ".table" then ".data": swapped, each
  // text would land under the other's name. RunFiles::write skips a side that is empty.
  return {.main = std::move(files.input),
          .sides = {std::move(files.table), std::move(files.data)}};
}

std::optional<std::string> lammps_refusal(const Form& form) {
  // A form can be exported when its lammps.style is not empty; a form without one supplies the
  // reason in lammps.refusal.
  if (!form.lammps.style.empty()) return std::nullopt;
  return "cannot export the " + std::string(form.name) +
         " form for LAMMPS: " + std::string(form.lammps.refusal);
}

OutputText openmm(Record& record, const OutputContext& context) {
  record.warnings = warnings_given();
  record.warning_severities = severities_given();
  std::string refusal = coulomb_refusal(record, context.options);
  if (!refusal.empty()) return {.refusal = std::move(refusal)};
  return {.main = openmm_file(record, {0, context.options.export_coulomb, ""})};
}

OutputText results(Record& record, const OutputContext& context) {
  record.warnings = warnings_given();
  record.warning_severities = severities_given();
  // Status and message are those of the moment the context was made, so failures of earlier rows
  // are in the text, but a failure to write this very file cannot be.
  return {.main = results_json(record, context.status, context.message)};
}

// The frames the run read with the model's energies.
OutputText extxyz(Record& record, const OutputContext&) {
  return {.main = extxyz_results(record)};
}

constexpr InputOption kInputs[] = {
    {"--control", &Options::control},
    {"--bounds", &Options::bounds},
    {"--types", &Options::types},
    {"--charges", &Options::charges},
    {"--prior", &Options::prior},
};

// The initialisers must keep the order in which OutputOption declares its fields; a field left out
// takes the default given there.
const OutputOption kOutputs[] = {
    {.option = "--save-parameters",
     .path = &Options::save_parameters,
     .needs_finite_parameters = true,
     .build = saved_parameters},
    {.option = "--plot", .path = &Options::plot, .build = plot},
    {.option = "--csv", .path = &Options::csv, .build = csv},
    {.option = "--report", .path = &Options::report, .build = report},
    {.option = "--export-lammps",
     .path = &Options::lammps,
     .side_suffixes = {".table", ".data"},
     .needs_finite_parameters = true,
     .form_refusal = lammps_refusal,
     .build = lammps},
    {.option = "--export-openmm",
     .path = &Options::openmm,
     .needs_finite_parameters = true,
     .build = openmm},
    {.option = "--write-extxyz",
     .path = &Options::write_extxyz,
     .build = extxyz},
    // Last, with the status and the message of everything before it.
    {.option = "--json",
     .path = &Options::json,
     .after_any_run = true,
     .build = results},
};

}  // namespace

std::span<const InputOption> input_options() { return kInputs; }

// The span views a static array, so a pointer to a row stays valid for the whole program; RunFiles
// keeps such pointers in its targets.
std::span<const OutputOption> output_options() { return kOutputs; }

}  // namespace tarnel
