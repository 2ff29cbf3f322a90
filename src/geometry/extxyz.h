// Extended XYZ frames as ASE writes and reads them: an atom count line, a
// comment line of key=value pairs (Properties describing the atom columns),
// then one line per atom.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/freeformat.h"

namespace tarnel {

// One per-atom property: `count` values of `type` (S text, R real, I
// integer, L logical) from value `first` of an atom line on.
struct ExtxyzColumn {
  std::string name;
  char type = 'S';
  int count = 1;
  int first = 0;
};

struct ExtxyzFrame {
  int index = 0;         // 1-based in its file
  long count_line = 0;   // the atom count's line; the comment follows it
  int atoms = 0;
  // The comment line's keys in order, values unquoted ("T" for a bare key).
  std::vector<std::pair<std::string, std::string>> info;
  std::vector<ExtxyzColumn> columns;
  std::string columns_from;  // the Properties text they were read from
  int width = 0;  // values per atom line
  // The atom lines' values, atom by atom: views into the file's text, valid
  // while the TextFile lives.
  std::vector<std::string_view> values;
  std::vector<double> x, y, z;  // the pos column, read
  bool periodic = false;        // pbc with a T, or a Lattice without pbc

  long atom_line(int atom) const { return count_line + 2 + atom; }
  // Null when the key or column is absent.
  const std::string* info_value(std::string_view key) const;
  const ExtxyzColumn* column(std::string_view name) const;
  std::string_view value(int atom, const ExtxyzColumn& c, int k = 0) const {
    return values[static_cast<std::size_t>(atom) * width + c.first + k];
  }
};

// The lines of one frame, cut from the file without a look inside: what
// must be read in order. Views into the file's text.
struct FrameText {
  int index = 0;
  long count_line = 0;
  int atoms = 0;
  std::string_view comment;
  std::vector<std::string_view> atom_lines;
};

// Cuts the next frame's lines; false at the end of the file (blank lines
// only). Throws Error on a count that is none and at an early end.
bool read_frame_text(TextFile& file, int index, FrameText& text);

// Reads the frame from its lines (its storage reused); `file` names it in
// errors. Reads no shared state, so frames may be parsed on several
// threads at once.
void parse_frame(const FrameText& text, const std::string& file,
                 ExtxyzFrame& frame);

// Both in one: the next frame; false at the end of the file. A malformed
// frame throws Error naming the file, the frame and the line.
bool read_extxyz_frame(TextFile& file, int index, ExtxyzFrame& frame);

// "file:line: frame N: what", the form of every frame error.
[[noreturn]] void frame_error(const std::string& file, long line, int frame,
                              const std::string& what);

// The comment line's key=value pairs, as ASE splits them; `error` is set to
// what is wrong when it cannot be split.
std::vector<std::pair<std::string, std::string>> split_comment(
    std::string_view line, std::string* error);
// The same into `pairs`, their room reused; empty on an error.
void split_comment(std::string_view line, std::string* error,
                   std::vector<std::pair<std::string, std::string>>& pairs);

// Writing: a value in quotes when it holds a blank, a quote or is empty.
std::string comment_value(std::string_view value);

}  // namespace tarnel
