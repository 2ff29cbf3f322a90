#include "core/warnings.h"

#include <algorithm>

#include "core/error.h"

namespace tarnel {

namespace {

bool strict = false;
std::FILE* stream = stderr;
std::function<void()> before_warning;
std::vector<std::string> given;

}  // namespace

std::string warning_line(const Warning& w) {
  return w.place.empty() ? w.text : w.place + ": " + w.text;
}

void warn(const Warning& w) {
  const std::string line = warning_line(w);
  if (strict) throw Error(line);
  if (std::ranges::find(given, line) != given.end()) return;
  given.push_back(line);
  if (stream == nullptr) return;
  if (before_warning) before_warning();
  std::fprintf(stream, "tarnel: warning: %s\n", line.c_str());
}

void set_warning_stream(std::FILE* out) { stream = out; }

void set_strict_warnings(bool on) { strict = on; }

void set_before_warning(std::function<void()> before) {
  before_warning = std::move(before);
}

const std::vector<std::string>& warnings_given() { return given; }

void clear_warnings() { given.clear(); }

}  // namespace tarnel
