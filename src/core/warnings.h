// Warnings: faults that do not stop a run but that a user should hear of.
// Each is one line on standard error ("tarnel: warning: FILE:LINE: text"),
// never hidden, and is kept for the results file. In strict mode a warning
// is an error instead. Called from one thread at a time (work done on
// several threads collects its warnings and hands them over in order).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {

struct Warning {
  std::string place;  // "file:line", or empty when there is none
  std::string text;
};

// "place: text", or the text alone.
std::string warning_line(const Warning& w);

// Prints and keeps the warning; the same warning twice is given once. In
// strict mode throws the Error "place: text" instead.
void warn(const Warning& w);
inline void warn(std::string place, std::string text) {
  warn(Warning{std::move(place), std::move(text)});
}

void set_strict_warnings(bool strict);
// Where warnings are printed (standard error; null: kept only).
void set_warning_stream(std::FILE* out);
// Called before a warning is printed (to clear a progress line).
void set_before_warning(std::function<void()> before);
// The warnings given so far, as warning_line() writes them.
const std::vector<std::string>& warnings_given();

// While one lives, warnings are printed together when it ends (one write
// for many lines instead of one each), in the order given.
class HeldWarnings {
 public:
  HeldWarnings();
  ~HeldWarnings();
  HeldWarnings(const HeldWarnings&) = delete;
  HeldWarnings& operator=(const HeldWarnings&) = delete;
};
void clear_warnings();

}  // namespace tarnel
