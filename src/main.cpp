// tarnel: fits atom-pair potential parameters to reference interaction
// energies. Runs in the working directory; the log goes to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/globe.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "potentials/batch_exp.h"
#include "report/results_file.h"
#include "driver/tarnel.h"
#include "core/threads.h"

#ifndef TARNEL_VERSION
#define TARNEL_VERSION "unknown"
#endif

namespace {

// Paths given on the command line are taken from where tarnel was started,
// also with -C.
std::string from_start(const std::string& path) {
  if (path.empty()) return path;
  return std::filesystem::absolute(path).string();
}

// The files a run reads, which no option may overwrite.
std::vector<std::string> input_files(const tarnel::Record& rec) {
  std::vector<std::string> files = {"input", "QM.txt", "molfile.txt",
                                    "molfile1.txt", "parameter.txt"};
  files.insert(files.end(), rec.geometry_files.begin(),
               rec.geometry_files.end());
  return files;
}

int report(const tarnel::Error& err) {
  std::fprintf(stderr, "tarnel: %s\n", err.what());
  return err.status();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = tarnel::parse_options(
      std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tarnel: %s\n%s", error.c_str(),
                 tarnel::usage_text().c_str());
    return tarnel::kExitUsage;
  }
  if (options->help) {
    std::fputs(tarnel::usage_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("tarnel %s\n", TARNEL_VERSION);
    std::printf("exp: %s (%s)\n", tarnel::exp_choice().implementation.c_str(), tarnel::exp_choice().reason.c_str());
    return 0;
  }
  const std::string json = from_start(options->json);
  const std::string saved = from_start(options->save_parameters);
  const std::string plot = from_start(options->plot);
  const std::string lammps = from_start(options->lammps);
  if (!options->directory.empty() && chdir(options->directory.c_str()) != 0) {
    std::fprintf(stderr, "tarnel: cannot change to directory '%s': %s\n",
                 options->directory.c_str(), std::strerror(errno));
    return tarnel::kExitBadInput;
  }
  tarnel::set_thread_count(options->threads);

  tarnel::Progress progress(stderr, !options->quiet);
  tarnel::RunRequest request;
  request.check_gradient = options->check_gradient;
  request.progress = &progress;
  tarnel::Record record;
  int status = 0;
  std::string message;
  try {
    status = tarnel::run(stdout, request, record);
  } catch (const tarnel::Error& err) {
    message = err.what();
    status = report(err);
  } catch (const std::bad_alloc&) {
    const tarnel::Error err = tarnel::allocation_error();
    message = err.what();
    status = report(err);
  }

  // The files asked for, once the run has produced what they hold; each
  // is tried on its own, so that one failure does not cost the others.
  const std::vector<std::string> inputs = input_files(record);
  const bool produced = record.finished && !options->check_gradient;
  auto attempt = [&](const std::string& path, auto contents) {
    if (path.empty()) return;
    try {
      const std::string text = contents();
      if (!text.empty()) tarnel::write_file_atomically(path, text, inputs);
    } catch (const tarnel::Error& err) {
      const int write_status = report(err);
      if (status == 0) status = write_status;
    }
  };
  if (produced) {
    attempt(saved, [&] {
      std::string table = tarnel::parameter_table(record);
      if (table.empty()) {
        std::fprintf(stderr,
                     "tarnel: warning: '%s' not written: the final parameters "
                     "are not finite\n",
                     saved.c_str());
      }
      return table;
    });
    attempt(plot, [&] { return tarnel::plot_file(record); });
    attempt(lammps, [&] {
      return tarnel::lammps_file(record, options->lammps_cutoff);
    });
  }
  attempt(json, [&] { return tarnel::results_json(record, status, message); });
  return status;
}
