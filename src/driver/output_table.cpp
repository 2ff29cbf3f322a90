#include "driver/output_table.h"

#include "core/warnings.h"
#include "report/csv_table.h"
#include "report/results_file.h"

namespace tarnel {

namespace {

OutputText saved_parameters(Record& record, const OutputContext&) {
  return {parameter_table(record), "", ""};
}

OutputText plot(Record& record, const OutputContext&) {
  return {plot_file(record), "", ""};
}

OutputText csv(Record& record, const OutputContext&) {
  return {csv_table(record), "", ""};
}

// The table file, for a tabulated form, is named in the lines by its file
// name alone.
OutputText lammps(Record& record, const OutputContext& context) {
  LammpsFiles files =
      lammps_file(record, context.options.lammps_cutoff, context.side_name);
  if (!files.refusal.empty()) return {"", "", std::move(files.refusal)};
  return {std::move(files.input), std::move(files.table), ""};
}

std::optional<std::string> lammps_refusal(const Form& form) {
  if (!form.lammps.style.empty()) return std::nullopt;
  return "cannot export the " + std::string(form.name) +
         " form for LAMMPS: " + std::string(form.lammps.refusal);
}

OutputText openmm(Record& record, const OutputContext&) {
  return {openmm_file(record), "", ""};
}

OutputText results(Record& record, const OutputContext& context) {
  record.warnings = warnings_given();
  return {results_json(record, context.status, context.message), "", ""};
}

constexpr InputOption kInputs[] = {
    {"--control", &Options::control},
    {"--bounds", &Options::bounds},
    {"--prior", &Options::prior},
};

const OutputOption kOutputs[] = {
    {.option = "--save-parameters",
     .path = &Options::save_parameters,
     .needs_finite_parameters = true,
     .build = saved_parameters},
    {.option = "--plot", .path = &Options::plot, .build = plot},
    {.option = "--csv", .path = &Options::csv, .build = csv},
    {.option = "--export-lammps",
     .path = &Options::lammps,
     .side_suffix = ".table",
     .needs_finite_parameters = true,
     .form_refusal = lammps_refusal,
     .build = lammps},
    {.option = "--export-openmm",
     .path = &Options::openmm,
     .needs_finite_parameters = true,
     .build = openmm},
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
