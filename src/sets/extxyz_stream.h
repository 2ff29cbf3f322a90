// An extended XYZ file cut into frames through a window of bounded size,
// never held whole: the window is read and its lines found on the
// threads, the frames cut from it in order; a frame larger than the
// window widens it. The faults are those of reading the file whole with
// TextFile (a NUL byte, an over-long line, named by line) and
// read_frame_text, found where the window reaches them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/freeformat.h"
#include "geometry/extxyz.h"
#include "sets/point_set.h"

namespace tarnel {

class FrameStream {
 public:
  // Opens the file; throws Error when it cannot be opened. `window`: the
  // bytes read at a time.
  explicit FrameStream(const DataFile& file,
                       std::size_t window = std::size_t{8} << 20);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  enum class Next { frame, refill, end };
  // Cuts frame `index` (1-based in the file) into `text`, views into the
  // window valid until the next refill(); refill: the window holds no
  // further whole frame, call refill() (after the frames cut are used up)
  // and ask again; end: no frame is left.
  Next next(int index, FrameText& text) {
    std::size_t at = kFilled;
    const Next got = next(index, text, at);
    fill(at, text);
    return got;
  }
  // The same, with the frame's lines left out: `at` says where they are,
  // and fill(at, text) puts them into `text`, on any thread, until the
  // next refill().
  static constexpr std::size_t kFilled = ~std::size_t{0};
  Next next(int index, FrameText& text, std::size_t& at);
  void fill(std::size_t at, FrameText& text) const;
  // Moves the unread part to the window's front and reads on behind it.
  void refill();
  // The bytes of the file before the next frame to cut.
  long long consumed() const {
    return offset_ - static_cast<long long>(
                         size_ - std::min(line_start(next_line_), size_));
  }

 private:
  std::size_t line_start(std::size_t i) const {
    return i == 0 ? start0_ : ends_[i - 1] + 1;
  }
  // Line i of the window without its line end (nor a carriage return).
  std::string_view line(std::size_t i) const;
  // Reads into buf_ from size_ on; sets eof_.
  void read_more();
  // The rest of the window, read with read_frame_text from here on.
  void fall_back();

  std::string shown_;
  int fd_ = -1;
  bool seekable_ = false;
  long long offset_ = 0;          // of the window's end in the file
  std::vector<char> buf_;         // the window
  std::size_t size_ = 0;          // bytes of it read
  std::size_t start0_ = 0;        // where line 0 starts (after a BOM)
  std::vector<std::size_t> ends_;  // each whole line's '\n'
  std::size_t next_line_ = 0;     // the line the next frame starts on
  long first_line_ = 1;           // the file's number of line 0
  long blank_line_ = 0;           // a blank line before the next count
  bool eof_ = false;
  std::optional<TextFile> tail_;  // the end of the file, when it is odd
};

}  // namespace tarnel
