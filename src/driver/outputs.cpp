/*
 * Turns the output options of a command line into a flat list of target files, checks before the
 * run that none would overwrite an input or another output, and afterwards builds and writes each
 * on its own. The constructor fixes the paths, check marks targets as refused, and write passes
 * over the marked ones, so the calls belong in that order. Status and message travel by reference
 * through the checks and the writes, and the first message is kept. In the list a row's side files
 * directly follow its main file, which write relies on to gather them.
 */
#include "driver/outputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <new>

#include "core/error.h"
#include "core/exit_status.h"
#include "core/freeformat.h"
#include "core/globe.h"
#include "core/warnings.h"
#include "report/output_file.h"
#include "report/parameter_file.h"

namespace tarnel {

namespace {

// Refuses `path` when it is one of the inputs (by file identity): the
// first check of check_output_target, done here on the compact list, which
// then gets none.
void refuse_inputs(const std::string& path, const InputFiles& inputs,
                   const InputFiles& more) {
  struct stat st;
  // A path that stat cannot find, usually an output not yet created, matches no input and passes.
  if (::stat(path.c_str(), &st) != 0) return;
  // Device and inode are compared, not names, so another spelling, a symbolic link or a hard link
  // to an input is caught too. An input that cannot be found matches nothing.
  const auto same = [&st](const char* name) {
    struct stat in;
    return ::stat(name, &in) == 0 && in.st_dev == st.st_dev &&
           in.st_ino == st.st_ino;
  };
  const char* input = inputs.find(same);
  if (input == nullptr) input = more.find(same);
  if (input != nullptr) {
    throw Error("refusing to write '" + path + "': it is the input file '" +
                input + "'");
  }
}

// Unlike the handler in attempt_output, this replaces a status already set: after two refusals the
// status is that of the second, the message that of the first.
void refuse(const Error& err, int& status, std::string& message) {
  std::fprintf(stderr, "tarnel: %s\n", err.what());
  status = exit_code(err.status());
  if (message.empty()) message = err.what();
}

}  // namespace

std::string from_start(const std::string& path) {
  if (path.empty()) return path;
  // Only the current directory is put in front; links are not resolved and the file need not
  // exist.
  return std::filesystem::absolute(path).string();
}

InputFiles listed_input_files(const std::string& control) {
  InputFiles files;
  for (const std::string& name : {control, std::string("QM.txt"),
                                  std::string("molfile.txt"),
                                  std::string("molfile1.txt"),
                                  std::string("parameter.txt")}) {
    files.add(name);
  }
  files.add_listed("", "molfile.txt");
  files.add_listed("", "molfile1.txt");
  return files;
}

void attempt_output(const std::string& path,
                    const std::function<std::string()>& contents,
                    const InputFiles& inputs, int& status,
                    std::string& message, const InputFiles& more) {
  if (path.empty()) return;
  auto fail = [&](const Error& err) {
    std::fprintf(stderr, "tarnel: %s\n", err.what());
    if (status == 0) status = exit_code(err.status());
    if (message.empty()) message = err.what();
  };
  try {
    // The text is built inside the try and before the path is touched, so a failure while building
    // is reported like a failed write and leaves an existing file as it was.
    const std::string text = contents();
    if (!text.empty()) {
      // Asked again although RunFiles::check did so before the run, since the file behind the path
      // can have changed in between.
      refuse_inputs(path, inputs, more);
      write_output_file(path, text, {});
    }
  } catch (const Error& err) {
    fail(err);
  } catch (const std::bad_alloc&) {
    // Said without allocating: memory is what ran out.
    std::fputs("tarnel: Allocation would exceed memory limit\n", stderr);
    if (status == 0) status = exit_code(ExitStatus::allocation);
    // Making or copying the message may itself run out of memory; the inner try keeps that from
    // escaping, so the remaining outputs still get their attempt.
    try {
      if (message.empty()) message = allocation_error().what();
    } catch (const std::bad_alloc&) {
      // The results file, if it fits, goes without the message.
    }
  }
}

RunFiles::RunFiles(const Options& options) : options_(options) {
  for (const OutputOption& row : output_options()) {
    const std::string path = from_start(options.*row.path);
    // A row not asked for gets its targets too, with empty paths. Started in /work,
    // "--export-lammps a.in" gives /work/a.in as side 0, /work/a.in.table as side 1 and
    // /work/a.in.data as side 2.
    targets_.push_back({&row, path, std::string(row.option), 0});
    int side = 0;
    for (std::string_view suffix : row.side_suffixes) {
      if (suffix.empty()) continue;
      targets_.push_back({&row, path.empty() ? "" : path + std::string(suffix),
                          "beside " + std::string(row.option), ++side});
    }
  }
  for (const InputOption& row : input_options()) {
    if (!(options.*row.path).empty()) {
      inputs_.add(from_start(options.*row.path));
    }
  }
}

bool RunFiles::any() const {
  for (const Target& t : targets_) {
    if (!t.path.empty()) return true;
  }
  return false;
}

bool RunFiles::check(const InputFiles& inputs, int& status,
                     std::string& message) {
  for (Target& t : targets_) {
    if (t.path.empty()) continue;
    // The try is inside the loop, so a refused target does not stop the check and each bad one
    // gets its own line.
    try {
      refuse_inputs(t.path, inputs, inputs_);
      check_output_target(t.path, {});
    } catch (const Error& err) {
      refuse(err, status, message);
      t.refused = true;
    }
  }
  // Pairs among the targets that passed: each later one against the first
  // earlier one it shares a file with.
  std::vector<bool> passed;
  for (const Target& t : targets_)
    passed.push_back(!t.path.empty() && !t.refused);
  // The list passed is a snapshot that refusals made here do not change. If targets 0, 1 and 2
  // share a file, 1 is reported against 0 and then 2 against 0; the break leaves out the pair 1
  // and 2, yet all three end up refused.
  for (std::size_t j = 0; j < targets_.size(); ++j) {
    for (std::size_t i = 0; passed[j] && i < j; ++i) {
      if (!passed[i] || !same_output_file(targets_[i].path, targets_[j].path)) {
        continue;
      }
      refuse(Error("refusing to write '" + targets_[i].path + "' (" +
                   targets_[i].what + ") and '" + targets_[j].path + "' (" +
                   targets_[j].what + "): they are one file"),
             status, message);
      targets_[i].refused = targets_[j].refused = true;
      break;
    }
  }
  for (const Target& t : targets_) {
    if (t.refused) return false;
  }
  return true;
}

std::vector<FormRefusal> RunFiles::form_refusals() const {
  std::vector<FormRefusal> refusals;
  for (const Target& t : targets_) {
    // Side files carry the same row, so only side 0 counts; otherwise one form would be asked
    // about once per file.
    if (!t.path.empty() && t.side == 0 && t.row->form_refusal != nullptr) {
      refusals.push_back(t.row->form_refusal);
    }
  }
  return refusals;
}

void RunFiles::write(Record& record, bool produced,
                     const InputFiles& inputs, int& status,
                     std::string& message) const {
  auto attempt = [&](const Target& t,
                     const std::function<std::string()>& contents) {
    if (!t.refused) {
      attempt_output(t.path, contents, inputs, status, message, inputs_);
    }
  };
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const Target& t = targets_[i];
    // Side targets are left to the pass of their main file, whose builder makes their text.
    if (t.side != 0 || (!produced && !t.row->after_any_run)) continue;
    // The row's side files follow its own.
    std::vector<const Target*> sides;
    for (std::size_t j = i + 1; j < targets_.size() && targets_[j].side != 0;
         ++j) {
      sides.push_back(&targets_[j]);
    }
    // The side files are written from within the main file's attempt, so they are on disk before
    // the main file that may name them. A failed side sets the status, but the main file still
    // follows; a refused main file means its sides are not built at all.
    attempt(t, [&] {
      // Refused like the parameter table when a value is not finite.
      if (t.row->needs_finite_parameters && !final_parameters_finite(record)) {
        warn("", "'" + t.path +
                     "' not written: the final parameters are not finite");
        // Empty contents write nothing and leave the status alone, so this case ends in a warning
        // only, while a refusal further down throws.
        return std::string();
      }
      std::array<std::string, kSideFiles> side_names;
      // sides[n] is paired with text.sides[n] by position, and the constructor skips empty
      // suffixes, so a row must put its empty suffixes last.
      for (std::size_t n = 0; n < sides.size(); ++n) {
        side_names[n] =
            std::filesystem::path(sides[n]->path).filename().string();
      }
      const OutputContext context{options_, side_names, status, message};
      OutputText text = t.row->build(record, context);
      // A file asked for and not written fails the run, as a write does.
      if (!text.refusal.empty()) {
        // Caught by the attempt_output around this lambda, which turns it into status and message;
        // the loop then goes on with the next row.
        throw Error("'" + t.path + "' not written: " + text.refusal);
      }
      for (std::size_t n = 0; n < sides.size(); ++n) {
        if (!text.sides[n].empty()) {
          attempt(*sides[n], [&] { return text.sides[n]; });
        }
      }
      return text.main;
    });
  }
}

}  // namespace tarnel
