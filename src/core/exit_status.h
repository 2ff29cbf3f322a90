// How a run ends, as its exit status: the one list of them.
#pragma once

namespace tarnel {

enum class ExitStatus : int {
  completed = 0,          // the run did what was asked
  bad_input = 1,          // a faulty input, or an output that cannot be written
  allocation = 2,         // the arrays would not fit in memory
  usage = 2,              // a bad command line
  diverged = 3,           // completed, but the results are not finite
  gradient_mismatch = 4,  // the gradient check found a disagreement
  interrupted_sigint = 130,   // SIGINT ended the fit: 128 + the signal
  interrupted_sigterm = 143,  // SIGTERM ended the fit
};

constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

// The status of a run a signal ended, as shells report it: 128 + signo.
constexpr int interrupted_status(int signo) { return 128 + signo; }

}  // namespace tarnel
