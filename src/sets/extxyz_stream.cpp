/*
 * Reads a file into a window buffer and hands out frames as ranges of whole lines. Reading,
 * finding line ends and checking for faults all happen in read_more(), which the constructor calls
 * once and refill() calls again; next() then only walks the table of line ends. When next() asks
 * for a refill it leaves its position on the frame's count line, so the same index can be asked
 * for again afterwards. What the window cannot settle, such as a bad count or a file ending inside
 * a frame, goes to a TextFile holding the rest of the window, which serves the later calls too.
 */
#include "sets/extxyz_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/threads.h"

namespace tarnel {

namespace {

// Bytes one thread reads and scans at a time.
// Small enough that a window's pieces are spread over every thread.
constexpr std::size_t kPiece = std::size_t{32} << 10;

bool blank(char c) { return c == ' ' || c == '\t'; }

// A line of blanks alone comes back empty, which next() relies on to recognise blank lines.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

FrameStream::FrameStream(const DataFile& file, std::size_t window)
    : shown_(file.shown) {
  // Opened for reading only: an input file is never created or written.
  fd_ = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    throw Error("cannot open " + quote(shown_) + ": " + std::strerror(errno));
  }
  struct stat st;
  // Only a regular file can be read at chosen offsets by several threads; a pipe, or a file whose
  // status cannot be had, is read in sequence.
  seekable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  // Room for a byte-order mark at least.
  buf_.resize(std::max<std::size_t>(window, 4));
  // The destructor does not run for an object whose constructor throws, so the descriptor has to
  // be closed here.
  try {
    read_more();
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // A UTF-8 byte-order mark, as some editors write it, is no value.
  if (std::string_view(buf_.data(), size_).starts_with("\xEF\xBB\xBF")) {
    start0_ = 3;
  }
}

FrameStream::~FrameStream() { ::close(fd_); }

// An index equal to ends_.size() names the unfinished line after the last newline, which runs to
// the end of the bytes read.
std::string_view FrameStream::line(std::size_t i) const {
  const std::size_t from = line_start(i);
  const std::size_t to = i < ends_.size() ? ends_[i] : size_;
  std::string_view s(buf_.data() + from, to - from);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Fills the free part of the buffer, then extends ends_ over the new bytes only. Offsets in ends_
// count from the window's front, so the bytes already held must not move in here.
void FrameStream::read_more() {
  const std::size_t from = size_;
  const std::size_t want = buf_.size() - from;
  std::size_t got = 0;
  int err = 0;
  if (seekable_) {
    // Pieces read side by side at their offsets; the window ends at the
    // first short one (the end of the file, or a failed read). A thread
    // with a file table of its own has not the file: the caller reads its
    // pieces after.
    const int pieces = static_cast<int>((want + kPiece - 1) / kPiece);
    std::vector<std::size_t> have(static_cast<std::size_t>(pieces), 0);
    std::vector<int> failed(static_cast<std::size_t>(pieces), 0);
    std::vector<char> left(static_cast<std::size_t>(pieces), 0);
    const auto read_pieces = [&](int first, int last) {
      for (int k = first; k <= last; ++k) {
        if (has_own_file_table()) {
          left[static_cast<std::size_t>(k - 1)] = 1;
          continue;
        }
        const std::size_t at = static_cast<std::size_t>(k - 1) * kPiece;
        const std::size_t size = std::min(kPiece, want - at);
        std::size_t& n = have[static_cast<std::size_t>(k - 1)];
        // pread may return fewer bytes than asked for, so a piece is short only after the end of
        // the file or an error.
        while (n < size) {
          const ssize_t r =
              ::pread(fd_, buf_.data() + from + at + n, size - n,
                      static_cast<off_t>(offset_ + static_cast<long long>(
                                                       at + n)));
          if (r < 0) {
            if (errno == EINTR) continue;
            failed[static_cast<std::size_t>(k - 1)] = errno;
            break;
          }
          if (r == 0) break;
          n += static_cast<std::size_t>(r);
        }
      }
    };
    for_each_run(pieces, read_pieces);
    for (int k = 1; k <= pieces; ++k) {
      if (left[static_cast<std::size_t>(k - 1)] != 0) {
        left[static_cast<std::size_t>(k - 1)] = 0;
        read_pieces(k, k);
      }
    }
    // Bytes of pieces behind the first short one are not counted even if they were read, since
    // they would lie behind a gap.
    for (int k = 0; k < pieces; ++k) {
      const std::size_t size =
          std::min(kPiece, want - static_cast<std::size_t>(k) * kPiece);
      got += have[static_cast<std::size_t>(k)];
      if (failed[static_cast<std::size_t>(k)] != 0) {
        err = failed[static_cast<std::size_t>(k)];
        break;
      }
      if (have[static_cast<std::size_t>(k)] < size) {
        eof_ = true;
        break;
      }
    }
  } else {
    while (got < want) {
      const ssize_t r = ::read(fd_, buf_.data() + from + got, want - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (r == 0) {
        eof_ = true;
        break;
      }
      got += static_cast<std::size_t>(r);
    }
  }
  offset_ += static_cast<long long>(got);
  size_ = from + got;
  // The line ends of the bytes read, found per piece on the threads: counted,
  // then written to their places.
  const int pieces = static_cast<int>((got + kPiece - 1) / kPiece);
  // Slot 0 takes the number of lines known before, slot k the count of piece k. Summed up, slot
  // k-1 is where piece k writes its first entry: 2 old lines and pieces with 3 and 4 newlines give
  // 2, 5, 9, so the second piece fills entries 5 to 8 and no two threads share one.
  std::vector<std::size_t> counts(static_cast<std::size_t>(pieces) + 1, 0);
  // The value size_ stands for no NUL byte, as it lies behind every byte read.
  std::vector<std::size_t> nul(static_cast<std::size_t>(pieces), size_);
  const auto piece = [&](int k) {
    const std::size_t at = from + static_cast<std::size_t>(k - 1) * kPiece;
    return std::string_view(buf_.data() + at, std::min(kPiece, size_ - at));
  };
  for_each_run(pieces, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const std::string_view p = piece(k);
      counts[static_cast<std::size_t>(k)] =
          static_cast<std::size_t>(std::count(p.begin(), p.end(), '\n'));
      if (const void* z = std::memchr(p.data(), '\0', p.size())) {
        nul[static_cast<std::size_t>(k - 1)] =
            static_cast<std::size_t>(static_cast<const char*>(z) -
                                     buf_.data());
      }
    }
  });
  const std::size_t old_lines = ends_.size();
  counts[0] = old_lines;
  for (int k = 1; k <= pieces; ++k) {
    counts[static_cast<std::size_t>(k)] += counts[static_cast<std::size_t>(k - 1)];
  }
  ends_.resize(counts[static_cast<std::size_t>(pieces)]);
  for_each_run(pieces, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const std::string_view p = piece(k);
      std::size_t out = counts[static_cast<std::size_t>(k - 1)];
      const std::size_t base = static_cast<std::size_t>(p.data() - buf_.data());
      for (std::size_t i = 0;;) {
        const void* nl = std::memchr(p.data() + i, '\n', p.size() - i);
        if (nl == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(nl) - p.data());
        ends_[out++] = base + i;
        ++i;
      }
    }
  });
  // The first fault in the file: a NUL byte, or a line grown longer than a
  // line may be (including the unfinished one at the window's end).
  std::size_t fault = size_;
  long fault_line = 0;
  std::string what;
  // Pieces are in file order and each holds its first NUL, so the first hit is the earliest. Its
  // line number is the count of newlines before it added to first_line_.
  for (std::size_t z : nul) {
    if (z < fault) {
      fault = z;
      fault_line = first_line_ + static_cast<long>(
                                     std::lower_bound(ends_.begin(),
                                                      ends_.end(), z) -
                                     ends_.begin());
      what = "a NUL byte; not a text input file";
      break;
    }
  }
  // Lines completed by earlier reads were measured then; the one left open at the old end is
  // measured again, as it may have grown.
  std::size_t i = old_lines;
  while (i > 0 && ends_[i - 1] >= from) --i;
  for (; i <= ends_.size(); ++i) {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1] + 1;
    if (start >= fault) break;
    const std::size_t end = i < ends_.size() ? ends_[i] : size_;
    if (end - start > TextFile::kMaxLine) {
      // An over-long line counts as faulty at the first byte beyond the limit, so it replaces a
      // NUL byte only when that position comes earlier.
      if (start + TextFile::kMaxLine < fault) {
        fault = start + TextFile::kMaxLine;
        fault_line = first_line_ + static_cast<long>(i);
        what = "a line longer than " + std::to_string(TextFile::kMaxLine) +
               " bytes; not a text input file";
      }
      break;
    }
  }
  // Faults in the bytes go before a read error, because those bytes precede the place where
  // reading failed.
  if (!what.empty()) throw input_error(shown_, fault_line, what);
  if (err != 0) {
    throw Error("cannot read " + quote(shown_) + ": " + std::strerror(err));
  }
}

// With the next frame starting at byte 5000 of 8000, 3000 bytes move to the front and the
// remaining line ends drop by 5000. Views handed out earlier are then invalid.
void FrameStream::refill() {
  const std::size_t keep = std::min(line_start(next_line_), size_);
  std::memmove(buf_.data(), buf_.data() + keep, size_ - keep);
  size_ -= keep;
  ends_.erase(ends_.begin(),
              ends_.begin() + static_cast<std::ptrdiff_t>(next_line_));
  for (std::size_t& e : ends_) e -= keep;
  first_line_ += static_cast<long>(next_line_);
  next_line_ = 0;
  // The bytes dropped include the byte-order mark, even when no line was consumed yet.
  start0_ = 0;
  // A frame larger than half the window widens it.
  if (size_ * 2 > buf_.size()) buf_.resize(buf_.size() * 2);
  read_more();
}

void FrameStream::fall_back() {
  const std::size_t from = std::min(line_start(next_line_), size_);
  tail_.emplace(shown_, std::string(buf_.data() + from, size_ - from));
  // Carries the file's line numbering over, so that messages from the copied text name the right
  // lines.
  tail_->continue_at(first_line_ + static_cast<long>(next_line_));
}

void FrameStream::fill(std::size_t at, FrameText& text) const {
  if (at == kFilled) return;
  text.comment = line(at + 1);
  text.atom_lines.clear();
  const std::size_t last = at + 1 + static_cast<std::size_t>(text.atoms);
  for (std::size_t n = at + 2; n <= last; ++n) {
    text.atom_lines.push_back(line(n));
  }
}

FrameStream::Next FrameStream::next(int index, FrameText& text,
                                    std::size_t& at) {
  at = kFilled;
  if (tail_) return read_frame_text(*tail_, index, text) ? Next::frame
                                                         : Next::end;
  for (;;) {
    const std::size_t whole = ends_.size();
    if (next_line_ >= whole) {
      if (!eof_) return Next::refill;
      // At the end of the file, bytes behind the last newline form a line without an end, which is
      // left to the fallback.
      if (line_start(next_line_) >= size_) return Next::end;
      fall_back();
      return next(index, text, at);
    }
    const std::string_view count = trimmed(line(next_line_));
    if (count.empty()) {
      // Blank lines are allowed after the last frame only.
      if (blank_line_ == 0) {
        // Kept as a line number of the file, so it stays valid across a refill; it becomes a fault
        // only if a non-blank line follows.
        blank_line_ = first_line_ + static_cast<long>(next_line_);
      }
      ++next_line_;
      continue;
    }
    if (blank_line_ != 0) {
      frame_error(shown_, blank_line_, index,
                  "a blank line where an atom count was expected");
    }
    int atoms = 0;
    if (!parse_int(count, &atoms) || atoms < 0) {
      fall_back();  // which names the fault
      return next(index, text, at);
    }
    const std::size_t last = next_line_ + 1 + static_cast<std::size_t>(atoms);
    if (last >= whole) {
      if (!eof_) return Next::refill;
      fall_back();  // which names what the end of the file cut off
      return next(index, text, at);
    }
    text.index = index;
    text.count_line = first_line_ + static_cast<long>(next_line_);
    text.atoms = atoms;
    at = next_line_;
    next_line_ = last + 1;
    return Next::frame;
  }
}

}  // namespace tarnel
