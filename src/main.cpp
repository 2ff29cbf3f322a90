// tarnel: fits atom-pair potential parameters to reference interaction
// energies. Runs in the working directory; the log goes to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/name_table.h"
#include "core/threads.h"
#include "core/version.h"
#include "core/warnings.h"
#include "driver/data_sets.h"
#include "driver/extxyz_set.h"
#include "driver/init.h"
#include "driver/options.h"
#include "driver/outputs.h"
#include "driver/progress.h"
#include "driver/tarnel.h"
#include "potentials/batch_exp.h"
#include "potentials/function.h"
#include "report/csv_table.h"
#include "report/output_file.h"
#include "report/results_file.h"

namespace {

// Paths given on the command line are taken from where tarnel was started,
// also with -C.
std::string from_start(const std::string& path) {
  if (path.empty()) return path;
  return std::filesystem::absolute(path).string();
}

int report(const tarnel::Error& err) {
  std::fprintf(stderr, "tarnel: %s\n", err.what());
  return tarnel::exit_code(err.status());
}

// tarnel init DIR [options]: a run directory for a first fit.
int init(const std::vector<std::string>& args) {
  std::string error;
  const auto options = args.empty() || args[0].starts_with("-")
                           ? std::nullopt
                           : tarnel::parse_options(
                                 std::vector<std::string>(args.begin() + 1,
                                                          args.end()),
                                 &error);
  if (!options) {
    std::fprintf(stderr, "tarnel: %s\nusage: tarnel init DIR [--data FILE "
                 "...] [extended XYZ options]\n",
                 error.empty() ? "init needs a directory" : error.c_str());
    return tarnel::exit_code(tarnel::ExitStatus::usage);
  }
  tarnel::InitRequest request;
  request.directory = args[0];
  for (const std::string& file : options->data) {
    request.data.push_back({file, file});
  }
  request.extxyz.energy_key = options->energy_key;
  request.extxyz.energy_unit = options->energy_unit;
  request.extxyz.fragment_key = options->fragment_key;
  const std::pair<const char*, const std::string*> repeated[] = {
      {"--energy-key", &options->energy_key},
      {"--energy-unit", &options->energy_unit},
      {"--fragment-key", &options->fragment_key},
      {"--charges", &options->charges},
      {"--types", &options->types}};
  for (const auto& [name, value] : repeated) {
    if (value->empty()) continue;
    request.options.push_back(name);
    request.options.push_back(*value);
  }
  try {
    std::optional<tarnel::NameTable> types, charges;
    if (!options->types.empty()) {
      types = tarnel::NameTable::read(options->types, options->types,
                                      "a parameter label", tarnel::is_label);
      request.extxyz.types = &*types;
    }
    if (!options->charges.empty()) {
      charges = tarnel::NameTable::read(options->charges, options->charges,
                                        "a charge", tarnel::is_real);
      request.extxyz.charges = &*charges;
    }
    const std::string command = tarnel::init_run_directory(request);
    std::printf("%s\n", command.c_str());
  } catch (const tarnel::Error& err) {
    return report(err);
  }
  tarnel::finish_warnings();
  return tarnel::exit_code(tarnel::ExitStatus::completed);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 1 && std::string(argv[1]) == "init") {
    return init(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string error;
  const auto options = tarnel::parse_options(
      std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tarnel: %s\n%s", error.c_str(),
                 tarnel::usage_text().c_str());
    return tarnel::exit_code(tarnel::ExitStatus::usage);
  }
  if (options->help) {
    std::fputs(tarnel::usage_text().c_str(), stdout);
    return tarnel::exit_code(tarnel::ExitStatus::completed);
  }
  if (options->version) {
    const tarnel::ExpChoice& exp = tarnel::exp_choice();
    std::printf("tarnel %s\nexp: %s (%s)\n", tarnel::kVersion,
                exp.implementation.c_str(), exp.reason.c_str());
    return tarnel::exit_code(tarnel::ExitStatus::completed);
  }
  const std::string json = from_start(options->json);
  const std::string saved = from_start(options->save_parameters);
  const std::string plot = from_start(options->plot);
  const std::string lammps = from_start(options->lammps);
  const std::string lammps_table = lammps.empty() ? "" : lammps + ".table";
  const std::string openmm = from_start(options->openmm);
  const std::string csv = from_start(options->csv);
  const std::string control =
      options->control.empty() ? "input" : from_start(options->control);
  // The extended XYZ inputs and their output, handled as --bounds is.
  const std::string types = from_start(options->types);
  const std::string charges = from_start(options->charges);
  const std::string write_extxyz = from_start(options->write_extxyz);
  if (!write_extxyz.empty() && options->data.empty()) {
    std::fprintf(stderr,
                 "tarnel: --write-extxyz writes the frames of --data files; "
                 "give one with --data\n");
    return tarnel::exit_code(tarnel::ExitStatus::usage);
  }
  std::vector<tarnel::DataFile> data;
  for (const std::string& file : options->data) {
    data.push_back({from_start(file), file});
  }
  std::vector<tarnel::SetSource> sets;
  for (std::size_t i = 0; i < options->train.size(); ++i) {
    sets.push_back({from_start(options->train[i]), options->train[i],
                    options->train_weight[i], false});
  }
  for (const std::string& dir : options->validate) {
    sets.push_back({from_start(dir), dir, 1.0, true});
  }
  if (!options->directory.empty() && chdir(options->directory.c_str()) != 0) {
    std::fprintf(stderr, "tarnel: cannot change to directory '%s': %s\n",
                 options->directory.c_str(), std::strerror(errno));
    return tarnel::exit_code(tarnel::ExitStatus::bad_input);
  }
  tarnel::set_thread_count(options->threads);
  tarnel::install_interrupt_handlers();

  tarnel::Progress progress(stderr, !options->quiet);
  tarnel::set_strict_warnings(options->strict);
  tarnel::set_before_warning([&progress] { progress.clear(); });
  tarnel::RunRequest request;
  request.check_gradient = options->check_gradient;
  request.progress = &progress;
  request.control = control;
  if (!options->control.empty()) request.control_name = options->control;
  request.optimizer = tarnel::find_optimizer(options->optimizer);
  request.fit_options = tarnel::fit_options_given(*options);
  request.bounds = from_start(options->bounds);
  request.bounds_name = options->bounds;
  request.quiet = options->quiet;
  request.main_name = options->directory.empty() ? "." : options->directory;
  request.cross_validate = options->cross_validate;
  request.ls.starts = options->starts;
  request.ls.seed = options->seed;
  request.ls.loss_scale = options->loss_scale;
  request.ls.loss = options->loss == "huber"     ? tarnel::Loss::huber
                    : options->loss == "soft_l1" ? tarnel::Loss::soft_l1
                    : options->loss == "cauchy"  ? tarnel::Loss::cauchy
                                                 : tarnel::Loss::linear;
  request.data = data;
  request.extxyz.energy_key = options->energy_key;
  request.extxyz.energy_unit = options->energy_unit;
  request.extxyz.fragment_key = options->fragment_key;
  tarnel::Record record;
  int status = 0;
  std::string message;
  // Every target is checked before the first input is read; a refused
  // one is not tried again, and the run does not start.
  std::vector<std::string> inputs = tarnel::listed_input_files(control);
  for (tarnel::SetSource& set : sets) {
    // A set given as a file is an extended XYZ set.
    std::error_code ec;
    if (std::filesystem::is_regular_file(set.directory, ec)) {
      set.extxyz = &request.extxyz;
      inputs.push_back(set.directory);
      continue;
    }
    const std::vector<std::string> more =
        tarnel::set_input_files(set.directory);
    inputs.insert(inputs.end(), more.begin(), more.end());
  }
  for (const std::string* file : {&types, &charges}) {
    if (!file->empty()) inputs.push_back(*file);
  }
  for (const tarnel::DataFile& file : data) inputs.push_back(file.path);
  request.sets = sets;
  bool extxyz = !data.empty();
  for (const tarnel::SetSource& set : sets) extxyz = extxyz || set.extxyz;
  const std::pair<const char*, const std::string*> extxyz_only[] = {
      {"--energy-key", &options->energy_key},
      {"--energy-unit", &options->energy_unit},
      {"--fragment-key", &options->fragment_key},
      {"--charges", &options->charges}};
  for (const auto& [name, value] : extxyz_only) {
    if (!extxyz && !value->empty()) {
      tarnel::warn("", std::string(name) +
                           ": not used without an extended XYZ set (--data)");
    }
  }
  std::vector<std::string> refused;
  for (const std::string* target : {&saved, &plot, &csv, &lammps,
                                    &lammps_table, &openmm, &json,
                                    &write_extxyz}) {
    if (target->empty()) continue;
    try {
      tarnel::check_output_target(*target, inputs);
    } catch (const tarnel::Error& err) {
      if (message.empty()) message = err.what();
      status = report(err);
      refused.push_back(*target);
    }
  }
  request.after_control = [&](const tarnel::Record& rec) {
    const tarnel::Form* form = tarnel::find_form(rec.s.pottype);
    if (!lammps.empty() && form != nullptr && form->lammps.style.empty()) {
      throw tarnel::Error(
          "cannot export the " + std::string(form->name) +
          " form for LAMMPS: " + std::string(form->lammps.refusal));
    }
  };
  // The tables are read before the run, so that it holds them throughout.
  std::optional<tarnel::NameTable> type_map, charge_table;
  if (refused.empty()) try {
      if (!types.empty()) {
        type_map = tarnel::NameTable::read(types, options->types,
                                           "a parameter label",
                                           tarnel::is_label);
        request.extxyz.types = &*type_map;
      }
      if (!charges.empty()) {
        charge_table = tarnel::NameTable::read(charges, options->charges,
                                               "a charge", tarnel::is_real);
        request.extxyz.charges = &*charge_table;
      }
      status = tarnel::run(stdout, request, record);
    } catch (const tarnel::Error& err) {
      message = err.what();
      status = report(err);
    } catch (const std::bad_alloc&) {
      const tarnel::Error err = tarnel::allocation_error();
      message = err.what();
      status = report(err);
    }

  // The files asked for, once the run has produced what they hold (a fit
  // a signal ended counts, with its last pass); each is tried on its own.
  inputs.insert(inputs.end(), record.geometry_files.begin(),
                record.geometry_files.end());
  const bool produced =
      (record.finished || record.interrupted) && !options->check_gradient;
  auto attempt = [&](const std::string& path,
                     const std::function<std::string()>& contents) {
    for (const std::string& r : refused) {
      if (r == path) return;
    }
    tarnel::attempt_output(path, contents, inputs, status, message);
  };
  // Refused like the parameter table when a value is not finite.
  auto finite_parameters = [&](const std::string& path) {
    if (tarnel::final_parameters_finite(record)) return true;
    tarnel::warn(
        "", "'" + path + "' not written: the final parameters are not finite");
    return false;
  };
  if (produced) {
    attempt(saved, [&] {
      return finite_parameters(saved) ? tarnel::parameter_table(record)
                                      : std::string();
    });
    attempt(plot, [&] { return tarnel::plot_file(record); });
    attempt(csv, [&] { return tarnel::csv_table(record); });
    attempt(lammps, [&] {
      if (!finite_parameters(lammps)) return std::string();
      // The table file, for a tabulated form, is the export's name plus
      // ".table", named in the lines by its file name alone.
      const tarnel::LammpsFiles files = tarnel::lammps_file(
          record, options->lammps_cutoff,
          std::filesystem::path(lammps_table).filename().string());
      if (!files.table.empty()) {
        attempt(lammps_table, [&] { return files.table; });
      }
      return files.input;
    });
    attempt(openmm, [&] {
      return finite_parameters(openmm) ? tarnel::openmm_file(record)
                                       : std::string();
    });
  }
  if (produced) {
    attempt(write_extxyz, [&] {
      return tarnel::extxyz_results(data, record.g.ninitial,
                                    record.g.nfinal, record);
    });
  }
  attempt(json, [&] {
    record.warnings = tarnel::warnings_given();
    return tarnel::results_json(record, status, message);
  });
  tarnel::finish_warnings();
  return status;
} catch (const std::bad_alloc&) {
  // Memory ran out outside the run and the files (a message, a name): the
  // allocation stop all the same, said without allocating.
  std::fputs("tarnel: Allocation would exceed memory limit\n", stderr);
  return tarnel::exit_code(tarnel::ExitStatus::allocation);
}
