// The one error type of the program: thrown where input is found faulty,
// caught once in main, which prints it and ends the run.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnel {

// Exit status for bad input; allocation stops use their own.
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitAllocation = 2;

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, int status = kExitBadInput)
      : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// "file:line: what" -- the form every input error takes.
inline Error input_error(const std::string& file, long line,
                         const std::string& what) {
  return Error(file + ":" + std::to_string(line) + ": " + what);
}

}  // namespace tarnel
