// Warnings: faults that do not stop a run but that a user should hear of.
// Each is one line on standard error ("tarnel: warning: FILE:LINE: text"),
// never hidden, and is kept for the results file. In strict mode a warning
// is an error instead. Called from one thread at a time (work done on
// several threads collects its warnings and hands them over in order).
//
// Two severities: a warning says "do not use this as it is" (a pair
// without a repulsive wall, an implausible well, a validation set outside
// the training data); a note says something the user should know that
// does not spoil the parameters (an unused table entry, an assumed unit).
// With severities shown a note is printed "tarnel: note: ..." and strict
// mode lets it pass; without (a run with no options, whose standard error
// stays as it always was) it is printed and treated as a warning.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel {

enum class Severity { warning, note };

struct Warning {
  std::string place;  // "file:line", or empty when there is none
  std::string text;
  Severity severity = Severity::warning;
};

// "warning" or "note", as the results file names them.
const char* severity_name(Severity severity);

// "place: text", or the text alone.
std::string warning_line(const Warning& w);

// Warnings printed before the rest are only counted.
inline constexpr std::size_t kWarningsShown = 100;

// Prints and keeps the warning; the same warning twice is given once. In
// strict mode throws the Error "place: text" instead.
void warn(const Warning& w);
inline void warn(std::string place, std::string text) {
  warn(Warning{std::move(place), std::move(text)});
}

// The same for a note.
inline void note(std::string place, std::string text) {
  warn(Warning{std::move(place), std::move(text), Severity::note});
}

// The count of warnings kept but not printed, as one last warning line.
void finish_warnings();

void set_strict_warnings(bool strict);
// Whether the run is judged in full: notes told apart from warnings and
// every check of the fit made (off: a run without options, whose standard
// error stays as it always was).
void set_full_judgement(bool full);
bool full_judgement();
// Where warnings are printed (standard error; null: kept only).
void set_warning_stream(std::FILE* out);
// Called before a warning is printed (to clear a progress line).
void set_before_warning(std::function<void()> before);
// The warnings given so far, as warning_line() writes them.
const std::vector<std::string>& warnings_given();
// The severity of each of them, in the same order.
const std::vector<Severity>& severities_given();
void clear_warnings();

}  // namespace tarnel
