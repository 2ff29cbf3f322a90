/*
 * Turns each warning into one line that serves as its printed text, its key against repeats and
 * its entry in the kept list. warn() throws first in strict mode, then drops repeats, keeps the
 * line, and prints it or counts it for finish_warnings(). All state is file-wide; clear_warnings()
 * empties what was gathered but leaves the settings alone.
 */
#include "core/warnings.h"

#include <unordered_set>

#include "core/error.h"

namespace tarnel {

namespace {

bool strict = false;
bool shown_apart = false;
std::FILE* stream = stderr;
std::function<void()> before_warning;
std::vector<std::string> given;
std::vector<Severity> given_severity;
// Keyed by the formatted line alone, so a note and a warning with equal place and text count as
// one.
std::unordered_set<std::string> seen;
std::size_t unshown = 0;

}  // namespace

std::string warning_line(const Warning& w) {
  return w.place.empty() ? w.text : w.place + ": " + w.text;
}

const char* severity_name(Severity severity) {
  return severity == Severity::note ? "note" : "warning";
}

void warn(const Warning& w) {
  const std::string line = warning_line(w);
  const Severity severity = shown_apart ? w.severity : Severity::warning;
  // Thrown before anything is recorded, so the same line throws again next time.
  if (strict && severity == Severity::warning) throw Error(line);
  if (!seen.insert(line).second) return;
  given.push_back(line);
  given_severity.push_back(severity);
  if (stream == nullptr) return;
  // A data set whose every point warns would fill the screen: the first
  // ones are shown, the count of the rest at the end.
  if (given.size() > kWarningsShown) {
    // With 103 distinct lines and a stream set throughout, this ends at 3.
    ++unshown;
    return;
  }
  if (before_warning) before_warning();
  std::fprintf(stream, "tarnel: %s: %s\n", severity_name(severity),
               line.c_str());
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

void set_full_judgement(bool on) { shown_apart = on; }

bool full_judgement() { return shown_apart; }

void set_before_warning(std::function<void()> before) {
  before_warning = std::move(before);
}

const std::vector<std::string>& warnings_given() { return given; }

const std::vector<Severity>& severities_given() { return given_severity; }

void clear_warnings() {
  given.clear();
  given_severity.clear();
  seen.clear();
  unshown = 0;
}

}  // namespace tarnel
