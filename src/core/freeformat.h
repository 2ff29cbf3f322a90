// Free-format records: value-by-value reading of the input files and the
// value-by-value layout of every log line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

// ---------------------------------------------------------------- reading

// A text file read sequentially, one read statement at a time. Between two
// statements the position is at the start of a line.
class TextFile {
 public:
  // Bounds on what open() reads: the longest line and the whole file.
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;
  static constexpr std::size_t kMaxSize = std::size_t{1} << 28;
  // Reads the whole file; throws Error naming `path` when it cannot be read,
  // and naming the line at a NUL byte or where a line (or the file) exceeds
  // the bounds.
  static TextFile open(const std::string& path);
  // The same, with `shown` naming the file in messages (the name as typed
  // when `path` was made absolute).
  static TextFile open(const std::string& path, const std::string& shown);
  static TextFile open(const std::string& path, std::size_t max_line,
                       std::size_t max_size);
  static TextFile open(const std::string& path, const std::string& shown,
                       std::size_t max_line, std::size_t max_size);
  // A file over text already in memory (for tests).
  TextFile(std::string name, std::string contents);

  const std::string& name() const { return name_; }
  // Line number (1-based) of the current position.
  long line() const { return line_; }
  // Line on which the last value taken began.
  long value_line() const { return value_line_; }

  // A read statement with no targets: consumes exactly one line.
  // `what` names the line for the end-of-file message.
  void skip(std::string_view what);
  // A whole line, raw, without its line end (nor a carriage return before
  // it), for layouts of their own; `what` names it at the end of the file.
  std::string_view expect_line(std::string_view what);
  // Whether every line has been taken.
  bool at_end() const { return pos_ >= text_.size(); }

  // One read statement: call begin(), then one next_* per target, then end().
  // `what` names the target in error messages.
  void begin();
  int next_int(std::string_view what);
  double next_real(std::string_view what);
  bool next_logical(std::string_view what);
  // A text of `width` characters, cut or blank-padded.
  std::string next_text(std::string_view what, std::size_t width);
  // The same value whole, as it stands in the file; the view holds until
  // the next value is taken.
  std::string_view next_word(std::string_view what);
  // A file name: the whole value, not cut, and a slash does not end it.
  std::string next_name(std::string_view what);
  // The same into `out`, reusing its room.
  void next_name(std::string_view what, std::string& out);
  // The raw characters after the last value taken, up to the end of its
  // line (without the line end); call before end().
  std::string_view rest_of_line() const;
  // Drops the rest of the line on which the last value stood.
  void end();
  // A line-oriented read: the next whole line, without its line end, in
  // *text; false at the end of the file. line() before the call numbers it.
  bool next_line(std::string_view* text);
  // Up to `n` values ahead, unquoted, and the line of the first (0 when
  // there is none); the position does not move.
  std::vector<std::string> peek_values(std::size_t n, long* line) const;
  // For a text cut from the middle of a longer file: no byte-order mark is
  // skipped at its start, and its first line is numbered `line`.
  void continue_at(long line);
  // Frees the text once nothing more is to be read from it (the name and
  // the line stay): what is left reads as the end of the file.
  void drop_text();

 private:
  // The raw characters of the next value; `slash_ends` tells whether a
  // slash ends an unquoted value. Sets value_line_ to the line it starts on.
  // The view holds until the next value is taken.
  std::string_view next_value(std::string_view what, bool slash_ends,
                         bool* quoted = nullptr);
  [[noreturn]] void malformed(std::string_view what, std::string_view expected,
                              std::string_view found) const;

  std::string name_;
  std::string text_;
  std::size_t pos_ = 0;
  long line_ = 1;
  long value_line_ = 1;
  bool after_value_ = false;  // a value was taken in this statement
  std::string quoted_;  // the last quoted value, its marks resolved
};

// Value rules, exposed for the tests. Each returns false on a malformed value.
bool parse_int(std::string_view s, int* out);
bool parse_real(std::string_view s, double* out);
bool parse_logical(std::string_view s, bool* out);

// Removes trailing blanks.
std::string_view trim_right(std::string_view s);
// Cuts to `width` characters or pads with blanks.
std::string fixed_width(std::string_view s, std::size_t width);

// ---------------------------------------------------------------- writing

// The 25-character real field: 17 significant digits, fixed form for
// magnitudes (after rounding) in [0.1, 1e17) and for zero, else exponent form.
std::string format_real(double v);
// The 11-character integer field.
std::string format_int(int v);

// One log line, built entry by entry: a leading blank, one blank between two
// entries except between two texts.
class LogLine {
 public:
  LogLine& text(std::string_view s);
  LogLine& integer(int v);
  LogLine& real(double v);
  const std::string& str() const { return s_; }
  // Empty again, as made, keeping its room for the next line.
  void clear() {
    s_.resize(1);
    s_[0] = ' ';
    last_ = Last::none;
  }

 private:
  enum class Last { none, text, number };
  void separate(Last next);
  std::string s_ = " ";
  Last last_ = Last::none;
};

// Standard output, buffered; flushed when full, on flush() and at the end.
class Log {
 public:
  explicit Log(std::FILE* out) : out_(out) {}
  ~Log() { flush(); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void line(const LogLine& l);
  void empty();  // an empty line
  void raw(std::string_view s);
  // Whole lines, each ending in a line break, as line() would give them.
  void lines(std::string_view s);
  void separator();  // the line after every echo and result
  void flush();
  // Whether a write to the output failed (a full disk, a closed pipe).
  bool failed() const { return failed_; }
  // Everything written since the last flush (all of it when out is null).
  const std::string& pending() const { return buf_; }

 private:
  std::FILE* out_;
  bool failed_ = false;
  std::string buf_;
};

}  // namespace tarnel
