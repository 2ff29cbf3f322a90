#include "core/warnings.h"

#include <unordered_set>

#include "core/error.h"

namespace tarnel {

namespace {

bool strict = false;
std::FILE* stream = stderr;
std::function<void()> before_warning;
std::vector<std::string> given;
// The lines of `given`, for the test of a repeat: a run of many data points
// may give tens of thousands of warnings.
std::unordered_set<std::string> seen;
// Lines printed when the last HeldWarnings ends.
int holders = 0;
std::string held;

void print_held() {
  if (held.empty()) return;
  if (stream != nullptr) {
    if (before_warning) before_warning();
    std::fwrite(held.data(), 1, held.size(), stream);
  }
  held.clear();
}

}  // namespace

std::string warning_line(const Warning& w) {
  return w.place.empty() ? w.text : w.place + ": " + w.text;
}

void warn(const Warning& w) {
  const std::string line = warning_line(w);
  if (strict) throw Error(line);
  if (!seen.insert(line).second) return;
  given.push_back(line);
  if (stream == nullptr) return;
  if (holders > 0) {
    held += "tarnel: warning: ";
    held += line;
    held += '\n';
    return;
  }
  if (before_warning) before_warning();
  std::fprintf(stream, "tarnel: warning: %s\n", line.c_str());
}

void set_warning_stream(std::FILE* out) {
  print_held();
  stream = out;
}

HeldWarnings::HeldWarnings() { ++holders; }

HeldWarnings::~HeldWarnings() {
  if (--holders == 0) print_held();
}

void set_strict_warnings(bool on) { strict = on; }

void set_before_warning(std::function<void()> before) {
  before_warning = std::move(before);
}

const std::vector<std::string>& warnings_given() { return given; }

void clear_warnings() {
  given.clear();
  seen.clear();
}

}  // namespace tarnel
