#include "driver/command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/globe.h"
#include "core/interrupt.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/data_sets.h"
#include "driver/outputs.h"
#include "driver/progress.h"

namespace tarnel {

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
  request.ls.starts = options.starts;
  request.ls.seed = options.seed;
  request.ls.loss_scale = options.loss_scale;
  request.ls.loss = options.loss == "huber"     ? Loss::huber
                    : options.loss == "soft_l1" ? Loss::soft_l1
                    : options.loss == "cauchy"  ? Loss::cauchy
                                                : Loss::linear;
  return request;
}

namespace {

void report(const Error& err, int& status, std::string& message) {
  std::fprintf(stderr, "tarnel: %s\n", err.what());
  status = exit_code(err.status());
  message = err.what();
}

}  // namespace

int run_command(const Options& options) {
  RunRequest request = run_request(options);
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
  set_before_warning([&progress] { progress.clear(); });
  request.progress = &progress;
  request.form_refusals = files.form_refusals();
  Record record;
  int status = 0;
  std::string message;
  // Every target is checked before the first input is read; a refused
  // one is not tried again, and the run does not start.
  InputFiles inputs;
  if (files.any()) {
    inputs = listed_input_files(request.control);
    for (const SetSource& set : request.sets) {
      add_set_input_files(set.directory, inputs);
    }
    inputs.drop_repeats();
  }
  if (files.check(inputs, status, message)) try {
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
  return status;
}

}  // namespace tarnel
