#include "driver/command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/process_end.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "core/name_table.h"
#include "driver/data_sets.h"
#include "driver/extxyz_set.h"
#include "driver/init.h"
#include "driver/outputs.h"
#include "fitting/losses.h"
#include "sets/progress.h"

namespace tarnel {

FitRecord fit_record(const Options& o) {
  FitRecord r;
  r.directory = o.directory.empty() ? "." : o.directory;
  r.control = o.control.empty() ? "input" : o.control;
  r.prior_file = o.prior == "none" ? "" : o.prior;
  r.bounds_file = o.bounds;
  r.bootstrap = o.bootstrap;
  r.cross_validate = o.cross_validate;
  r.data = o.data;
  for (std::size_t i = 0; i < o.train.size(); ++i) {
    r.sets.push_back({o.train[i], o.train_weight[i], false});
  }
  for (const std::string& v : o.validate) r.sets.push_back({v, 1.0, true});
  if (!o.energy_unit.empty()) r.energy_unit = o.energy_unit;
  r.energy_key = o.energy_key;
  r.fragment_key = o.fragment_key;
  r.type_key = o.type_key;
  r.types = o.types;
  r.charges = o.charges;
  return r;
}

RunRequest run_request(const Options& options) {
  RunRequest request;
  request.check_gradient = options.check_gradient;
  request.control =
      options.control.empty() ? "input" : from_start(options.control);
  if (!options.control.empty()) request.control_name = options.control;
  request.optimizer = find_optimizer(options.optimizer);
  request.fit_options = fit_options_given(options);
  request.bounds = from_start(options.bounds);
  request.bounds_name = options.bounds;
  // --prior none: the bare objective; a file: its priors; else the start's.
  request.ls.prior = options.prior != "none";
  if (request.ls.prior && !options.prior.empty()) {
    request.prior = from_start(options.prior);
    request.prior_name = options.prior;
  }
  request.ls.max_iterations = options.max_iterations;
  request.quiet = options.quiet;
  for (std::size_t i = 0; i < options.train.size(); ++i) {
    request.sets.push_back({from_start(options.train[i]), options.train[i],
                            options.train_weight[i], false});
  }
  for (const std::string& dir : options.validate) {
    request.sets.push_back({from_start(dir), dir, 1.0, true});
  }
  request.main_name = options.directory.empty() ? "." : options.directory;
  request.cross_validate = options.cross_validate;
  for (const std::string& file : options.data) {
    request.data.push_back({from_start(file), file});
  }
  request.extxyz.energy_key = options.energy_key;
  request.extxyz.energy_unit = options.energy_unit;
  request.extxyz.fragment_key = options.fragment_key;
  request.extxyz.type_key = options.type_key;
  request.keep_frames = !options.write_extxyz.empty();
  request.bootstrap = options.bootstrap;
  request.ls.starts = options.starts;
  request.ls.seed = options.seed;
  request.ls.loss_scale = options.loss_scale;
  const LossRow* loss = find_loss(options.loss);
  request.ls.loss = loss ? loss->loss : Loss::linear;
  request.record = fit_record(options);
  return request;
}

namespace {

// A run with no options but where it runs, on how many threads and with
// how much display keeps the warnings it has always given, line for line;
// every other run is judged in full.
bool plain_run(const Options& options) {
  Options plain;
  plain.directory = options.directory;
  plain.threads = options.threads;
  plain.quiet = options.quiet;
  return options == plain;
}

}  // namespace

namespace {

// The printed line carries the program's name, but message is handed back without it, for the
// output files.
void report(const Error& err, int& status, std::string& message) {
  std::fprintf(stderr, "tarnel: %s\n", err.what());
  status = exit_code(err.status());
  message = err.what();
}

// The options of extended XYZ sets given when no such set is read.
void warn_unused_extxyz_options(const Options& options,
                                const RunRequest& request) {
  bool extxyz = !request.data.empty();
  for (const SetSource& set : request.sets) {
    extxyz = extxyz || set.extxyz != nullptr;
  }
  const std::pair<const char*, const std::string*> extxyz_only[] = {
      {"--energy-key", &options.energy_key},
      {"--energy-unit", &options.energy_unit},
      {"--fragment-key", &options.fragment_key},
      {"--type-key", &options.type_key},
      {"--charges", &options.charges}};
  for (const auto& [name, value] : extxyz_only) {
    if (!extxyz && !value->empty()) {
      warn("", std::string(name) +
                   ": not used without an extended XYZ set (--data)");
    }
  }
}

// The type map and the charge table, read before the run so that it holds
// them throughout. Their names are taken where tarnel was started, as
// every file option's: build it before -C.
struct NameTables {
  explicit NameTables(const Options& options)
      : options_(options),
        types_path_(from_start(options.types)),
        charges_path_(from_start(options.charges)) {}
  std::optional<NameTable> types, charges;
  void read(ExtxyzSettings& into) {
    if (!options_.types.empty()) {
      types = NameTable::read(types_path_, options_.types,
                              "a parameter label", is_label);
      into.types = &*types;
    }
    if (!options_.charges.empty()) {
      charges = NameTable::read(charges_path_, options_.charges, "a charge",
                                is_real);
      into.charges = &*charges;
    }
  }

 private:
  const Options& options_;
  std::string types_path_, charges_path_;
};

}  // namespace

int run_command(const Options& options,
                const std::vector<std::string>& words) {
  if (!options.write_extxyz.empty() && options.data.empty()) {
    std::fprintf(stderr,
                 "tarnel: --write-extxyz writes the frames of --data files; "
                 "give one with --data\n");
    return exit_code(ExitStatus::usage);
  }
  RunRequest request = run_request(options);
  request.record.command_line = words;
  std::error_code here;
  request.record.started_in = std::filesystem::current_path(here).string();
  // A set given as a file is an extended XYZ set.
  for (SetSource& set : request.sets) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(set.directory, ec)) {
      set.extxyz = &request.extxyz;
    }
  }
  NameTables tables(options);
  RunFiles files(options);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
    std::fprintf(stderr, "tarnel: cannot change to directory '%s': %s\n",
                 options.directory.c_str(), std::strerror(errno));
    return exit_code(ExitStatus::bad_input);
  }
  set_thread_count(options.threads);
  install_interrupt_handlers();

  Progress progress(stderr, !options.quiet);
  set_strict_warnings(options.strict);
  set_full_judgement(!plain_run(options));
  set_before_warning([&progress] { progress.clear(); });
  request.progress = &progress;
  request.form_refusals = files.form_refusals();
  // Left to the end of the process (see core/process_end.h).
  auto kept = std::make_unique<Record>();
  Record& record = *kept;
  int status = 0;
  std::string message;
  // Every target is checked before the first input is read; a refused
  // one is not tried again, and the run does not start.
  InputFiles inputs;
  if (files.any()) {
    inputs = listed_input_files(request.control);
    for (const SetSource& set : request.sets) {
      if (set.extxyz != nullptr) {
        inputs.add(set.directory);
      } else {
        add_set_input_files(set.directory, inputs);
      }
    }
    for (const DataFile& file : request.data) inputs.add(file.path);
    inputs.drop_repeats();
  }
  warn_unused_extxyz_options(options, request);
  if (files.check(inputs, status, message)) try {
      tables.read(request.extxyz);
      status = run(stdout, request, record);
    } catch (const Error& err) {
      report(err, status, message);
    } catch (const std::bad_alloc&) {
      report(allocation_error(), status, message);
    }

  // The files asked for, once the run has produced what they hold (a fit
  // a signal ended counts, with its last pass); each is tried on its own.
  // The inputs hold every geometry file the list files name, the run's
  // among them.
  const bool produced =
      (record.finished || record.interrupted) && !options.check_gradient;
  files.write(record, produced, inputs, status, message);
  finish_warnings();
  keep_to_exit(kept);
  return status;
}

// The options init reads: the data and how to read them. A run's options
// (--json, --strict, ...) belong to the command it prints.
constexpr std::string_view kInitOptions[] = {
    "--data", "--energy-key", "--energy-unit", "--fragment-key", "--charges",
    "--types"};

int init_command(const std::vector<std::string>& args) {
  std::string error;
  std::vector<std::string> given;
  auto options =
      args.empty() || args[0].starts_with("-")
          ? std::nullopt
          : parse_options(std::vector<std::string>(args.begin() + 1, args.end()),
                          &error, &given);
  for (const std::string& name : options ? given : std::vector<std::string>{}) {
    if (std::ranges::find(kInitOptions, name) == std::end(kInitOptions)) {
      error = "option '" + name +
              "' is not used by tarnel init, which takes --data, "
              "--energy-key, --energy-unit, --fragment-key, --charges and "
              "--types; give it to the command init prints";
      options.reset();
      break;
    }
  }
  if (!options) {
    std::fprintf(stderr,
                 "tarnel: %s\nusage: tarnel init DIR [--data FILE ...] "
                 "[extended XYZ options]\n",
                 error.empty() ? "init needs a directory" : error.c_str());
    return exit_code(ExitStatus::usage);
  }
  InitRequest request;
  request.directory = args[0];
  for (const std::string& file : options->data) {
    request.data.push_back({file, file});
  }
  request.extxyz.energy_key = options->energy_key;
  request.extxyz.energy_unit = options->energy_unit;
  request.extxyz.fragment_key = options->fragment_key;
  request.extxyz.type_key = options->type_key;
  const std::pair<const char*, const std::string*> repeated[] = {
      {"--energy-key", &options->energy_key},
      {"--energy-unit", &options->energy_unit},
      {"--fragment-key", &options->fragment_key},
      {"--type-key", &options->type_key},
      {"--charges", &options->charges},
      {"--types", &options->types}};
  for (const auto& [name, value] : repeated) {
    if (value->empty()) continue;
    request.options.push_back(name);
    request.options.push_back(*value);
  }
  try {
    NameTables tables(*options);
    tables.read(request.extxyz);
    const std::string command = init_run_directory(request);
    std::printf("%s\n", command.c_str());
  } catch (const Error& err) {
    std::fprintf(stderr, "tarnel: %s\n", err.what());
    return exit_code(err.status());
  }
  finish_warnings();
  return exit_code(ExitStatus::completed);
}

}  // namespace tarnel
