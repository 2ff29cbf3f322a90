// Frames cut through a small window against the same file read whole:
// the same frames, lines and faults wherever the window's edges fall.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/error.h"
#include "core/threads.h"
#include "sets/extxyz_stream.h"

namespace tarnel {
namespace {

using namespace std::string_literals;

std::string described(const FrameText& t) {
  std::string out = std::to_string(t.index) + "@" +
                    std::to_string(t.count_line) + " " +
                    std::to_string(t.atoms) + " [" + std::string(t.comment) +
                    "]";
  for (std::string_view l : t.atom_lines) out += " [" + std::string(l) + "]";
  return out + "\n";
}

struct Read {
  std::string frames, fault;
};

// The whole file at once: TextFile's checks, then read_frame_text.
Read whole(const std::string& path, const std::string& text) {
  Read r;
  try {
    TextFile::open(path, "s.xyz");
  } catch (const Error& e) {
    r.fault = e.what();
  }
  TextFile file("s.xyz", text);
  FrameText t;
  try {
    for (int k = 1; read_frame_text(file, k, t); ++k) r.frames += described(t);
  } catch (const Error& e) {
    if (r.fault.empty()) r.fault = e.what();
  }
  return r;
}

Read streamed(const std::string& path, std::size_t window) {
  Read r;
  try {
    FrameStream s(DataFile{path, "s.xyz"}, window);
    FrameText t;
    for (int k = 1;;) {
      const FrameStream::Next got = s.next(k, t);
      if (got == FrameStream::Next::end) break;
      if (got == FrameStream::Next::refill) {
        s.refill();
        continue;
      }
      r.frames += described(t);
      ++k;
    }
  } catch (const Error& e) {
    r.fault = e.what();
  }
  return r;
}

class Stream : public ::testing::TestWithParam<int> {};

TEST_P(Stream, CutsAsTheWholeFileIsCut) {
  set_thread_count(GetParam());
  const std::string frame = "2\nk=1\nC 0 0 0\nH 0 0 1\n";
  const std::string wide =
      "40\nwide\n" + [] {
        std::string s;
        for (int n = 0; n < 40; ++n) s += "C 0 0 " + std::to_string(n) + "\n";
        return s;
      }();
  const std::string cases[] = {
      frame + frame + frame,
      "2\r\nk=1\r\nC 0 0 0\r\nH 0 0 1\r\n" + frame,
      "\xEF\xBB\xBF" + frame + frame,
      frame + frame + "\n  \n\t\n",
      frame + "2\nk\nC 0 0 0\nH 0 0 1",          // no final line end
      frame + "\n\n" + frame,                    // blank lines, then a frame
      frame + "two\nk\n",                        // not a count
      frame + "-1\nk\n",
      frame + frame + "3\nk\nC 0 0 0\n",          // cut short
      frame + "2",                               // no comment
      frame + frame + "2\nk=\0\nC 0 0 0\nH 0 0 1\n"s,  // a NUL byte
      frame + wide + frame + wide,
      "",
      "\n\n",
      frame + std::string(TextFile::kMaxLine + 1, 'x') + "\n",
      frame + std::string(TextFile::kMaxLine, 'x') + "\n" + frame,
  };
  char name[] = "/tmp/extxyz_stream_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (const std::string& text : cases) {
    std::FILE* f = std::fopen(name, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const Read want = whole(name, text);
    for (std::size_t window : {2, 5, 13, 64, 1 << 20}) {
      const Read got = streamed(name, window);
      const std::string where = text.substr(0, 60) + " in windows of " +
                                std::to_string(window);
      EXPECT_EQ(got.fault, want.fault) << where;
      // Up to a fault of the text as such, found where the window gets
      // to it rather than before the first frame.
      EXPECT_TRUE(want.frames.starts_with(got.frames)) << where;
      if (got.fault.find("not a text input file") == std::string::npos) {
        EXPECT_EQ(got.frames, want.frames) << where;
      }
    }
  }
  std::remove(name);
  set_thread_count(0);
}

INSTANTIATE_TEST_SUITE_P(Threads, Stream, ::testing::Values(1, 4));

TEST(Stream, NamesTheLineOfALateNulByte) {
  // 4 lines a frame: the NUL on line 4 * 50 + 2, the comment of frame 51.
  std::string text;
  for (int k = 1; k <= 60; ++k) {
    text += std::string("2\n") + (k == 51 ? "a\0"s : "a"s) + "\nC 0 0 0\nH 0 0 1\n";
  }
  char name[] = "/tmp/extxyz_stream_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  ::close(fd);
  const Read got = streamed(name, 256);
  EXPECT_EQ(got.fault, "s.xyz:202: a NUL byte; not a text input file");
  std::remove(name);
}

}  // namespace
}  // namespace tarnel
