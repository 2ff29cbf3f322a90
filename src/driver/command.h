// A run as one command line asks for it: the request built from the
// options, the output files checked before it and written after it.
#pragma once

#include "driver/options.h"
#include "driver/tarnel.h"

namespace tarnel {

// The run the options ask for, with every name taken from where tarnel
// was started: build it before -C. Leaves `progress` to the caller.
RunRequest run_request(const Options& options);

// The command line's part of the fit's record.
FitRecord fit_record(const Options& options);

// Runs in the directory of -C, writing the log to standard output and the
// files the options name; returns the exit status. A refusal or a faulty
// input is a line on standard error. `words` are the command line's, as
// given, for the fit's record.
int run_command(const Options& options,
                const std::vector<std::string>& words = {});

// tarnel init DIR [options]: a run directory for a first fit, made from
// extended XYZ sets (--data) or the five files already in DIR; prints the
// command that runs it. Returns the exit status.
int init_command(const std::vector<std::string>& args);

}  // namespace tarnel
