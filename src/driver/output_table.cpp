#include "driver/output_table.h"

#include "core/number_format.h"
#include "core/warnings.h"
#include "driver/extxyz_set.h"
#include "report/csv_table.h"
#include "report/html_report.h"
#include "report/results_file.h"
#include "report/run_plot.h"

namespace tarnel {

namespace {

OutputText saved_parameters(Record& record, const OutputContext&) {
  return {.main = parameter_table(record)};
}

PlotChoices plot_choices(const Options& options) {
  return {options.plot_total, options.loss, options.loss_scale};
}

OutputText plot(Record& record, const OutputContext& context) {
  return {.main = plot_file(record, plot_choices(context.options))};
}

// The fit's options as the command line gave them, with their values.
std::vector<std::string> fit_options(const Options& o) {
  const Options plain;
  std::vector<std::string> out;
  auto add = [&](bool given, const std::string& text) {
    if (given) out.push_back(text);
  };
  add(o.optimizer != plain.optimizer, "--optimizer " + o.optimizer);
  add(o.bounds != plain.bounds, "--bounds " + o.bounds);
  add(o.loss != plain.loss, "--loss " + o.loss);
  add(o.loss_scale != plain.loss_scale,
      "--loss-scale " + format_number17(o.loss_scale));
  add(o.starts != plain.starts, "--starts " + std::to_string(o.starts));
  add(o.seed != plain.seed, "--seed " + std::to_string(o.seed));
  add(o.cross_validate != plain.cross_validate,
      "--cross-validate " + std::to_string(o.cross_validate));
  add(o.plot_total, "--plot-total");
  return out;
}

OutputText report(Record& record, const OutputContext& context) {
  const Options& o = context.options;
  const ReportInputs inputs{
      plot_choices(o), o.directory.empty() ? "." : o.directory,
      o.control.empty() ? "input" : o.control, fit_options(o)};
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
  if (!options.export_coulomb || record.s.ifcoul) return "";
  return "--export-coulomb: the control file keeps the Coulomb energy in the "
         "reference energies, so the fitted model holds it already";
}

// The table file, for a tabulated form, is named in the lines by its file
// name alone.
OutputText lammps(Record& record, const OutputContext& context) {
  std::string refusal = coulomb_refusal(record, context.options);
  if (!refusal.empty()) return {.refusal = std::move(refusal)};
  LammpsFiles files = lammps_file(
      record, {context.options.lammps_cutoff, context.options.export_coulomb,
               context.side_names[0]});
  if (!files.refusal.empty()) return {.refusal = std::move(files.refusal)};
  return {.main = std::move(files.input),
          .sides = {std::move(files.table), std::move(files.data)}};
}

std::optional<std::string> lammps_refusal(const Form& form) {
  if (!form.lammps.style.empty()) return std::nullopt;
  return "cannot export the " + std::string(form.name) +
         " form for LAMMPS: " + std::string(form.lammps.refusal);
}

OutputText openmm(Record& record, const OutputContext& context) {
  std::string refusal = coulomb_refusal(record, context.options);
  if (!refusal.empty()) return {.refusal = std::move(refusal)};
  return {.main = openmm_file(record, {0, context.options.export_coulomb, ""})};
}

OutputText results(Record& record, const OutputContext& context) {
  record.warnings = warnings_given();
  record.warning_severities = severities_given();
  return {.main = results_json(record, context.status, context.message)};
}

// The frames of the --data files with the model's energies.
OutputText extxyz(Record& record, const OutputContext&) {
  std::vector<DataFile> files;
  for (std::size_t i = 0; i < record.data_paths.size(); ++i) {
    files.push_back({record.data_paths[i], record.data_names[i]});
  }
  return {.main = extxyz_results(files, record.g.ninitial, record.g.nfinal,
                                 record)};
}

constexpr InputOption kInputs[] = {
    {"--control", &Options::control},
    {"--bounds", &Options::bounds},
    {"--types", &Options::types},
    {"--charges", &Options::charges},
    {"--prior", &Options::prior},
};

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

std::span<const OutputOption> output_options() { return kOutputs; }

}  // namespace tarnel
