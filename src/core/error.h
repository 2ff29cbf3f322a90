// The one error type of the program: thrown where input is found faulty,
// caught once in main, which prints it and ends the run.
#pragma once

#include <stdexcept>
#include <string>

#include "core/exit_status.h"

namespace tarnel {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what,
                 ExitStatus status = ExitStatus::bad_input)
      : std::runtime_error(what), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// "file:line: what" -- the form every input error takes.
inline Error input_error(const std::string& file, long line,
                         const std::string& what) {
  return Error(file + ":" + std::to_string(line) + ": " + what);
}

}  // namespace tarnel
