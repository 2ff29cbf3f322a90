// The output files of a run, around the run: what they must not overwrite,
// and one attempt at each, so that one failure does not cost the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/run_record.h"
#include "driver/input_files.h"
#include "driver/options.h"
#include "driver/output_table.h"
#include "driver/tarnel.h"

namespace tarnel {

// A name given on the command line, taken from where tarnel was started
// (also with -C): absolute; empty stays empty.
std::string from_start(const std::string& path);

// The files a run reads, in the current directory: the five input files
// (the control file at `control`) and every geometry file the list files
// name, as far as those read (a list file is cheap to read; the run reads
// it again).
InputFiles listed_input_files(const std::string& control);

// Builds and writes one file. An empty `path` asks for nothing; empty
// contents write nothing. A failure (an Error, or std::bad_alloc as the
// allocation stop) goes to standard error, sets `status` when it is 0 and
// `message` when it is empty. `path` may be none of `inputs` nor `more`.
void attempt_output(const std::string& path,
                    const std::function<std::string()>& contents,
                    const InputFiles& inputs, int& status,
                    std::string& message, const InputFiles& more = {});

// The rows of output_options() one command line asks for, with the inputs
// of input_options() it names: checked before the run, written after it.
class RunFiles {
 public:
  // Takes every name from the current directory: build it before -C.
  explicit RunFiles(const Options& options);

  // Whether any output is asked for: else no input needs listing.
  bool any() const;

  // Checks every target against `inputs` and the option inputs, then the
  // targets against each other (two outputs in one file would lose one).
  // Each refusal is a line on standard error that sets `status` and, when
  // empty, `message`. Returns whether none was refused.
  bool check(const InputFiles& inputs, int& status, std::string& message);

  // The refusals of the asked outputs that need the form.
  std::vector<FormRefusal> form_refusals() const;

  // One attempt at each file not refused, in the rows' order: all of them
  // when the run `produced` its results, else those written after any run.
  void write(Record& record, bool produced, const InputFiles& inputs,
             int& status, std::string& message) const;

 private:
  struct Target {
    const OutputOption* row;
    std::string path;  // empty: not asked for
    std::string what;  // the option, in messages
    int side;          // 0: the row's own file, n: its n-th side file
    bool refused = false;
  };

  const Options& options_;
  std::vector<Target> targets_;  // each row's file, then its side files
  InputFiles inputs_;  // those the options name
};

}  // namespace tarnel
