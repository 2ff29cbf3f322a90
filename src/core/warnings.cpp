#include "core/warnings.h"

#include <unordered_set>

#include "core/error.h"

namespace tarnel {

namespace {

bool strict = false;
std::FILE* stream = stderr;
std::function<void()> before_warning;
std::vector<std::string> given;
std::unordered_set<std::string> seen;
std::size_t unshown = 0;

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
  // A data set whose every point warns would fill the screen: the first
  // ones are shown, the count of the rest at the end.
  if (given.size() > kWarningsShown) {
    ++unshown;
    return;
  }
  if (before_warning) before_warning();
  std::fprintf(stream, "tarnel: warning: %s\n", line.c_str());
}

void finish_warnings() {
  if (unshown == 0 || stream == nullptr) return;
  if (before_warning) before_warning();
  std::fprintf(stream,
               "tarnel: warning: %zu more warnings not shown (the results "
               "file lists them all)\n",
               unshown);
  unshown = 0;
}

void set_warning_stream(std::FILE* out) { stream = out; }

void set_strict_warnings(bool on) { strict = on; }

void set_before_warning(std::function<void()> before) {
  before_warning = std::move(before);
}

const std::vector<std::string>& warnings_given() { return given; }

void clear_warnings() {
  given.clear();
  seen.clear();
  unshown = 0;
}

}  // namespace tarnel
