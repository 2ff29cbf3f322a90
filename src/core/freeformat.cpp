#include "core/freeformat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"

namespace tarnel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Characters that end an unquoted value.
bool ends_value(char c, bool slash_ends) {
  return is_blank(c) || c == '\n' || c == ',' || (slash_ends && c == '/');
}

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Reads until `size` bytes are in, the end of the file or a failed read
// (then *failed is set, errno tells why, and the bytes before it count):
// blocks of the same bounds whatever pieces the system hands over.
std::size_t fill(int fd, char* buf, std::size_t size, bool* failed) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string right_align(std::string_view s, std::size_t width) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), ' ') + std::string(s);
}

}  // namespace

// ---------------------------------------------------------------- reading

TextFile TextFile::open(const std::string& path) {
  return open(path, path, kMaxLine, kMaxSize);
}

TextFile TextFile::open(const std::string& path, const std::string& shown) {
  return open(path, shown, kMaxLine, kMaxSize);
}

TextFile TextFile::open(const std::string& path, std::size_t max_line,
                        std::size_t max_size) {
  return open(path, path, max_line, max_size);
}

TextFile TextFile::open(const std::string& path, const std::string& shown,
                        std::size_t max_line, std::size_t max_size) {
  // Opened for reading only: an input file is never created or written.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("cannot open " + quote(shown) + ": " + std::strerror(errno));
  }
  // Read with bounds, so that a device such as /dev/zero named as an input
  // stops at its first over-long line instead of filling the memory. The
  // checks go a block at a time; the line of a refusal is counted only
  // when one is given.
  std::string contents;
  // Room for the whole file once it proves longer than a block; a file of
  // one block (a geometry file) is read with neither the size asked nor a
  // read past the short block that ends it.
  const auto reserve_whole = [&] {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      contents.reserve(std::min(static_cast<std::size_t>(st.st_size),
                                max_size) + 1);
    }
  };
  char buf[1 << 16];
  std::size_t line_length = 0;  // of the last line so far
  const auto refused = [&](std::size_t upto, const std::string& what) {
    ::close(fd);
    const long line =
        1 + static_cast<long>(std::count(contents.begin(), contents.end(),
                                         '\n') +
                              std::count(buf, buf + upto, '\n'));
    return input_error(shown, line, what);
  };
  bool failed = false;
  while (!failed) {
    const std::size_t n = fill(fd, buf, sizeof buf, &failed);
    const int err = errno;
    if (n == 0 && !failed) break;
    const char* nul = static_cast<const char*>(std::memchr(buf, '\0', n));
    const std::size_t clean = nul ? static_cast<std::size_t>(nul - buf) : n;
    // The first fault in the block wins: a line grown too long before the
    // NUL byte, else the NUL byte.
    if (line_length + clean > max_line) {
      std::size_t i = 0;
      for (;;) {
        const char* nl =
            static_cast<const char*>(std::memchr(buf + i, '\n', clean - i));
        const std::size_t stop =
            nl ? static_cast<std::size_t>(nl - buf) : clean;
        if (line_length + (stop - i) > max_line) {
          throw refused(i, "a line longer than " + std::to_string(max_line) +
                               " bytes; not a text input file");
        }
        if (!nl) {
          line_length += stop - i;
          break;
        }
        line_length = 0;
        i = stop + 1;
      }
    } else {
      const void* last_nl = ::memrchr(buf, '\n', clean);
      line_length = last_nl ? clean - (static_cast<const char*>(last_nl) -
                                       buf + 1)
                            : line_length + clean;
    }
    if (nul) throw refused(clean, "a NUL byte; not a text input file");
    if (contents.size() + n > max_size) {
      throw refused(n, "the file is larger than " + std::to_string(max_size) +
                           " bytes; not an input file of a run");
    }
    if (contents.empty() && n == sizeof buf) reserve_whole();
    contents.append(buf, n);
    if (failed) {
      ::close(fd);
      throw Error("cannot read " + quote(shown) + ": " + std::strerror(err));
    }
    // fill() stops short only at the end of the file.
    if (n < sizeof buf) break;
  }
  ::close(fd);
  return TextFile(shown, std::move(contents));
}

TextFile::TextFile(std::string name, std::string contents)
    : name_(std::move(name)), text_(std::move(contents)) {
  // A UTF-8 byte-order mark, as some editors write it, is no value.
  if (std::string_view(text_).starts_with(kByteOrderMark)) {
    pos_ = kByteOrderMark.size();
  }
}

void TextFile::continue_at(long line) {
  pos_ = 0;
  line_ = line;
  value_line_ = line;
}

void TextFile::drop_text() {
  std::string().swap(text_);
  pos_ = 0;
}

void TextFile::skip(std::string_view what) {
  if (pos_ >= text_.size()) {
    throw input_error(
        name_, line_,
        "end of file where " + std::string(what) + " was expected");
  }
  const std::size_t nl = text_.find('\n', pos_);
  pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  if (nl != std::string::npos) ++line_;
}

bool TextFile::next_line(std::string_view* text) {
  if (pos_ >= text_.size()) return false;
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t stop = nl == std::string::npos ? text_.size() : nl;
  *text = std::string_view(text_).substr(pos_, stop - pos_);
  pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  if (nl != std::string::npos) ++line_;
  return true;
}

std::string_view TextFile::expect_line(std::string_view what) {
  if (pos_ >= text_.size()) {
    throw input_error(
        name_, line_,
        "end of file where " + std::string(what) + " was expected");
  }
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t end = nl == std::string::npos ? text_.size() : nl;
  std::string_view line(text_.data() + pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos_ = nl == std::string::npos ? text_.size() : nl + 1;
  if (nl != std::string::npos) ++line_;
  return line;
}

void TextFile::begin() { after_value_ = false; }

std::string_view TextFile::rest_of_line() const {
  const std::size_t nl = text_.find('\n', pos_);
  const std::size_t stop = nl == std::string::npos ? text_.size() : nl;
  return std::string_view(text_).substr(pos_, stop - pos_);
}

std::vector<std::string> TextFile::peek_values(std::size_t n,
                                               long* line) const {
  std::vector<std::string> values;
  long at = line_;
  *line = 0;
  std::size_t i = pos_;
  while (values.size() < n && i < text_.size()) {
    const char c = text_[i];
    if (c == '\n') {
      ++at, ++i;
    } else if (is_blank(c) || c == ',') {
      ++i;
    } else {
      if (values.empty()) *line = at;
      std::string v;
      if (c == '\'' || c == '"') {
        for (++i; i < text_.size() && text_[i] != c; ++i) v += text_[i];
        ++i;
      } else {
        for (; i < text_.size() && !ends_value(text_[i], true); ++i) {
          v += text_[i];
        }
        if (v.empty()) ++i;  // a slash
      }
      values.push_back(std::move(v));
    }
  }
  return values;
}

void TextFile::end() {
  if (pos_ < text_.size()) skip("");
  after_value_ = false;
}

void TextFile::malformed(std::string_view what, std::string_view expected,
                         std::string_view found) const {
  throw input_error(name_, value_line_,
                    "expected " + std::string(expected) + " for " +
                        std::string(what) + ", found " + quote(found));
}

std::string_view TextFile::next_value(std::string_view what, bool slash_ends,
                                 bool* quoted) {
  bool comma_taken = false;
  for (;;) {
    if (pos_ >= text_.size()) {
      throw input_error(name_, line_,
                        "end of file while reading " + std::string(what));
    }
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (is_blank(c)) {
      ++pos_;
    } else if (c == ',' && after_value_ && !comma_taken) {
      comma_taken = true;
      ++pos_;
    } else {
      break;
    }
  }
  value_line_ = line_;
  const char c = text_[pos_];
  if (c == ',' || (c == '/' && slash_ends)) {
    malformed(what, "a value", std::string(1, c));
  }
  std::string_view value;
  if (c == '\'' || c == '"') {
    std::string& text = quoted_;
    text.clear();
    // A quoted text runs to its closing mark; a doubled mark stands for one,
    // and line ends inside add nothing.
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) {
        throw input_error(name_, value_line_,
                          "closing quote never comes for " + std::string(what));
      }
      const char t = text_[pos_++];
      if (t == c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
          text += c;
          ++pos_;
          continue;
        }
        break;
      }
      if (t == '\n') {
        ++line_;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        continue;
      }
      text += t;
    }
    value = text;
    if (quoted) *quoted = true;
  } else {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !ends_value(text_[pos_], slash_ends)) ++pos_;
    value = std::string_view(text_).substr(start, pos_ - start);
    if (quoted) *quoted = false;
  }
  // A NUL byte would cut a file name where the system reads it and end a
  // label early in every text written: no value holds one.
  if (value.find('\0') != std::string_view::npos) {
    throw input_error(
        name_, value_line_,
        "expected " + std::string(what) + " without a NUL byte, found one");
  }
  after_value_ = true;
  return value;
}

int TextFile::next_int(std::string_view what) {
  const std::string_view v = next_value(what, true);
  int out = 0;
  if (!parse_int(v, &out)) malformed(what, "an integer", v);
  return out;
}

double TextFile::next_real(std::string_view what) {
  const std::string_view v = next_value(what, true);
  double out = 0;
  if (!parse_real(v, &out)) malformed(what, "a real number", v);
  return out;
}

bool TextFile::next_logical(std::string_view what) {
  const std::string_view v = next_value(what, true);
  bool out = false;
  if (!parse_logical(v, &out)) malformed(what, "a logical (T or F)", v);
  return out;
}

std::string TextFile::next_text(std::string_view what, std::size_t width) {
  return fixed_width(next_value(what, true), width);
}

std::string_view TextFile::next_word(std::string_view what) {
  return next_value(what, true);
}

std::string TextFile::next_name(std::string_view what) {
  return std::string(next_value(what, false));
}

void TextFile::next_name(std::string_view what, std::string& out) {
  out.assign(next_value(what, false));
}

bool parse_int(std::string_view s, int* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_real(std::string_view s, double* out) {
  // Checks the form, then converts (to nearest) with the exponent letter
  // made an e.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  std::size_t exponent = std::string_view::npos;
  if (i < s.size()) {
    const char e = s[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    exponent = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0 || i != s.size()) return false;
  }
  // from_chars takes no plus sign and no D exponent: a D is copied as an e
  // (values are short; a long one goes to the heap).
  const std::string_view body = s[0] == '+' ? s.substr(1) : s;
  const bool d_exponent = exponent != std::string_view::npos &&
                          (s[exponent] == 'D' || s[exponent] == 'd');
  char small[64];
  std::string large;
  const char* first = body.data();
  if (d_exponent) {
    char* copy = small;
    if (body.size() > sizeof small) {
      large.assign(body);
      copy = large.data();
    } else {
      std::memcpy(small, body.data(), body.size());
    }
    copy[exponent - (s[0] == '+' ? 1 : 0)] = 'e';
    first = copy;
  }
  const char* last = first + body.size();
  double v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow and underflow still give the nearest double (inf, 0 or a
    // subnormal), as a Fortran read does.
    v = std::strtod(std::string(first, last).c_str(), nullptr);
  } else if (ec != std::errc() || end != last) {
    return false;
  }
  *out = v;
  return true;
}

bool parse_logical(std::string_view s, bool* out) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '.') ++i;
  if (i == s.size()) return false;
  const char c = s[i];
  if (c == 'T' || c == 't') {
    *out = true;
  } else if (c == 'F' || c == 'f') {
    *out = false;
  } else {
    return false;
  }
  return true;
}

std::string_view trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string fixed_width(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// ---------------------------------------------------------------- writing

std::string format_real(double v) {
  if (std::isnan(v)) return right_align("NaN", 25);
  if (std::isinf(v)) return right_align(v < 0 ? "-Infinity" : "Infinity", 25);
  const bool negative = std::signbit(v);
  // The field is put together in place: one string per value written.
  std::string field(25, ' ');
  if (v == 0) {
    const std::string_view zero = "0.0000000000000000";
    const std::size_t at = 20 - zero.size();
    if (negative) field[at - 1] = '-';
    field.replace(at, zero.size(), zero);
    return field;
  }
  // Rounded to 17 significant digits: d.dddddddddddddddde[+-]x. to_chars
  // rounds exactly as printf's %.16e does (both exact, ties to even), at a
  // fraction of its time: a log may hold a million of these.
  char buf[40];
  *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v),
                 std::chars_format::scientific, 16)
       .ptr = '\0';
  char digits[17];
  digits[0] = buf[0];
  std::memcpy(digits + 1, buf + 2, 16);
  const int exponent = std::atoi(buf + 19);
  char body[32];
  std::size_t n = 0;
  if (negative) body[n++] = '-';
  std::size_t width = 25;
  if (exponent >= -1 && exponent <= 16) {
    // Fixed form, right-aligned in 20 characters and 5 blanks after.
    width = 20;
    if (exponent == -1) {
      body[n++] = '0';
      body[n++] = '.';
      std::memcpy(body + n, digits, 17);
      n += 17;
    } else {
      const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
      std::memcpy(body + n, digits, whole);
      n += whole;
      body[n++] = '.';
      std::memcpy(body + n, digits + whole, 17 - whole);
      n += 17 - whole;
    }
  } else {
    body[n++] = digits[0];
    body[n++] = '.';
    std::memcpy(body + n, digits + 1, 16);
    n += 16;
    n += static_cast<std::size_t>(
        std::snprintf(body + n, sizeof body - n, "E%c%03d",
                      exponent < 0 ? '-' : '+', std::abs(exponent)));
  }
  field.replace(width - n, n, body, n);
  return field;
}

std::string format_int(int v) { return right_align(std::to_string(v), 11); }

void LogLine::separate(Last next) {
  if (last_ != Last::none && !(last_ == Last::text && next == Last::text)) {
    s_ += ' ';
  }
  last_ = next;
}

LogLine& LogLine::text(std::string_view s) {
  separate(Last::text);
  s_ += s;
  return *this;
}

LogLine& LogLine::integer(int v) {
  separate(Last::number);
  s_ += format_int(v);
  return *this;
}

LogLine& LogLine::real(double v) {
  separate(Last::number);
  s_ += format_real(v);
  return *this;
}

namespace {

// Bytes held before the log is written out.
constexpr std::size_t kLogHeld = std::size_t{1} << 16;

}  // namespace

void Log::line(const LogLine& l) {
  buf_ += l.str();
  buf_ += '\n';
  if (buf_.size() > kLogHeld) flush();
}

void Log::empty() { buf_ += '\n'; }

void Log::raw(std::string_view s) { buf_ += s; }

void Log::lines(std::string_view s) {
  buf_ += s;
  if (buf_.size() > kLogHeld) flush();
}

void Log::separator() {
  line(LogLine().text("!================================="));
}

void Log::flush() {
  if (out_ == nullptr) return;
  if (!buf_.empty() &&
      std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) {
    failed_ = true;
  }
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) failed_ = true;
  buf_.clear();
}

}  // namespace tarnel
