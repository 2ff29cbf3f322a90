/*
 * Turns extended-XYZ text into frames in two steps. read_frame_text takes one frame's count,
 * comment and atom lines from the file, and parse_frame works from that text alone: it splits the
 * comment into key/value pairs, derives the column layout from Properties and checks each atom
 * line against it. The frame's values are views into the text of the atom lines, so that text must
 * stay alive while they are used. A frame passed in again keeps its strings' and vectors' room and
 * its parsed columns. Malformed input is reported through frame_error, which throws.
 */
#include "geometry/extxyz.h"

#include <algorithm>

#include "core/error.h"

namespace tarnel {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits an atom line at blanks, appending its values to `out`.
void split_values(std::string_view line, std::vector<std::string_view>& out) {
  // Runs of blanks count as one separator, and blanks at either end yield no empty value.
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t from = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
}

// Quotes a piece of input for a message, cut to 40 characters so that a long line cannot flood it.
std::string shown(std::string_view s) {
  constexpr std::size_t kShown = 40;
  std::string out(1, '\'');
  out.append(s.substr(0, kShown));
  return out += s.size() > kShown ? "...'" : "'";
}

// The most values one atom line can hold: one character and a blank each.
constexpr int kMaxValues = static_cast<int>((TextFile::kMaxLine + 1) / 2);

// "species:S:1:pos:R:3:..." as columns; empty `error` when it is well formed.
std::vector<ExtxyzColumn> properties(std::string_view text,
                                     std::string* error) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = text.find(':', from);
    // At the last part colon is npos; the huge length that results is cut by substr to the end of
    // the text.
    parts.push_back(text.substr(from, colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  std::vector<ExtxyzColumn> columns;
  // An empty text still gives one part, so it is refused here too.
  if (parts.size() % 3 != 0) {
    *error = "expected Properties as name:type:count triples, found " +
             shown(text);
    return columns;
  }
  int first = 0;
  for (std::size_t p = 0; p < parts.size(); p += 3) {
    ExtxyzColumn c;
    c.name = std::string(parts[p]);
    int count = 0;
    // The type's length is tested before its first character is read. The limit of 1000 per
    // column, with the total tested after each addition, keeps the sum in `first` far from
    // overflowing an int.
    if (c.name.empty() || parts[p + 1].size() != 1 ||
        std::string_view("SRIL").find(parts[p + 1][0]) ==
            std::string_view::npos ||
        !parse_int(parts[p + 2], &count) || count < 1 || count > 1000) {
      *error = "expected Properties as name:type:count triples (type S, R, "
               "I or L), found " +
               shown(std::string(parts[p]) + ":" + std::string(parts[p + 1]) +
                     ":" + std::string(parts[p + 2]));
      return {};
    }
    c.type = parts[p + 1][0];
    c.count = count;
    // The offset of the column's first value in an atom line: species:S:1:pos:R:3 puts species at
    // 0 and pos at 1.
    c.first = first;
    first += count;
    if (first > kMaxValues) {
      *error = "Properties declares more than " +
               std::to_string(kMaxValues) +
               " values per atom line, more than a line of an input file "
               "can hold";
      return {};
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

}  // namespace

// When a key is repeated the first one wins. The pointer holds only until info is next changed.
const std::string* ExtxyzFrame::info_value(std::string_view key) const {
  for (const auto& [k, v] : info) {
    if (k == key) return &v;
  }
  return nullptr;
}

const ExtxyzColumn* ExtxyzFrame::column(std::string_view name) const {
  for (const ExtxyzColumn& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Does not return, so callers go on without an else branch after calling it.
void frame_error(const std::string& file, long line, int frame,
                 const std::string& what) {
  throw input_error(file, line, "frame " + std::to_string(frame) + ": " + what);
}

std::vector<std::pair<std::string, std::string>> split_comment(
    std::string_view line, std::string* error) {
  std::vector<std::pair<std::string, std::string>> pairs;
  split_comment(line, error, pairs);
  return pairs;
}

void split_comment(std::string_view line, std::string* error,
                   std::vector<std::pair<std::string, std::string>>& pairs) {
  // The pairs of the frame before are written over, so that their strings'
  // room serves again.
  std::size_t used = 0;
  // The reference may be invalidated by the next call, when the vector grows, so it is used within
  // one turn of the loop only.
  const auto next_pair = [&]() -> std::pair<std::string, std::string>& {
    if (used == pairs.size()) pairs.emplace_back();
    return pairs[used++];
  };
  // A failed comment leaves no pairs behind, not even those read before the fault.
  const auto fail = [&](std::string what) {
    *error = std::move(what);
    pairs.clear();
  };
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < line.size() && blank(line[i])) ++i;
  };
  for (;;) {
    skip_blanks();
    if (i >= line.size()) {
      // Drops pairs left over from an earlier, longer comment.
      pairs.resize(used);
      return;
    }
    const std::size_t from = i;
    while (i < line.size() && !blank(line[i]) && line[i] != '=') ++i;
    const std::string_view key_text = line.substr(from, i - from);
    // Blanks may stand on both sides of '=', so "a = 1" reads as "a=1". In "flag a=1" the next
    // character is 'a', not '=', and flag is taken as a bare key.
    skip_blanks();
    if (key_text.empty()) {
      fail("expected a key before '='");
      return;
    }
    auto& [key, value] = next_pair();
    key.assign(key_text);
    if (i >= line.size() || line[i] != '=') {
      value.clear();  // a bare key is a flag: T
      value.push_back('T');
      continue;
    }
    ++i;
    skip_blanks();
    // The string may still hold an earlier frame's value, and the quoted branch only appends.
    value.clear();
    if (i < line.size() && line[i] == '"') {
      // A quoted value; a backslash takes the next character as it is.
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // "a\"b" in quotes gives a"b. A backslash at the very end of the line has nothing to take
        // and is kept, but the value is then unclosed and refused.
        if (c == '\\' && i < line.size()) {
          value += line[i++];
        } else {
          value += c;
        }
      }
      if (!closed) {
        fail("the value of '" + key + "' has no closing quote");
        return;
      }
    } else if (i < line.size() && (line[i] == '{' || line[i] == '[')) {
      // The value runs to the first closing character of the same kind, without its outer blanks:
      // [ 1 2 3 ] gives "1 2 3".
      const char close = line[i] == '{' ? '}' : ']';
      const std::size_t end = line.find(close, i);
      if (end == std::string_view::npos) {
        fail("the value of '" + key + "' has no closing '" +
             std::string(1, close) + "'");
        return;
      }
      value.assign(trimmed(line.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      // An unquoted value ends at a blank only, so a further '=' belongs to it: a=b=c gives a the
      // value "b=c".
      const std::size_t start = i;
      while (i < line.size() && !blank(line[i])) ++i;
      value.assign(line.substr(start, i - start));
    }
  }
}

// Returns false when the file ends before another atom count, which is the normal end of reading;
// an end inside a frame is an error.
bool read_frame_text(TextFile& file, int index, FrameText& text) {
  // Blank lines are allowed after the last frame only.
  long blank_line = 0;
  std::string_view count_text;
  for (;;) {
    if (file.at_end()) return false;
    const long line = file.line();
    count_text = trimmed(file.expect_line("an atom count"));
    if (!count_text.empty()) {
      // A blank line is only known to be misplaced once a count follows it, so the first one's
      // line number is kept until then.
      if (blank_line != 0) {
        frame_error(file.name(), blank_line, index,
                    "a blank line where an atom count was expected");
      }
      text.count_line = line;
      break;
    }
    if (blank_line == 0) blank_line = line;
  }
  int atoms = 0;
  // Zero atoms is accepted; such a frame still needs its comment line.
  if (!parse_int(count_text, &atoms) || atoms < 0) {
    frame_error(file.name(), text.count_line, index,
                "expected an atom count (a non-negative integer), found " +
                    shown(count_text));
  }
  text.index = index;
  text.atoms = atoms;
  if (file.at_end()) {
    frame_error(file.name(), text.count_line + 1, index,
                "end of file where the comment line was expected");
  }
  text.comment = file.expect_line("the comment line");
  text.atom_lines.clear();
  for (int n = 0; n < atoms; ++n) {
    if (file.at_end()) {
      frame_error(file.name(), file.line(), index,
                  "end of file where atom " + std::to_string(n + 1) + " of " +
                      std::to_string(atoms) + " was expected");
    }
    text.atom_lines.push_back(file.expect_line("an atom line"));
  }
  return true;
}

// Uses nothing but its arguments. If it throws, the frame may be partly filled.
void parse_frame(const FrameText& text, const std::string& file,
                 ExtxyzFrame& frame) {
  const int index = text.index;
  const long count_line = text.count_line;
  const int atoms = text.atoms;
  frame.index = index;
  frame.count_line = count_line;
  frame.atoms = atoms;
  std::string error;
  split_comment(text.comment, &error, frame.info);
  if (!error.empty()) frame_error(file, count_line + 1, index, error);
  const std::string* props = frame.info_value("Properties");
  // Frames of a file mostly share their Properties: read once.
  constexpr std::string_view kDefaultColumns = "species:S:1:pos:R:3";
  const std::string_view wanted =
      props ? std::string_view(*props) : kDefaultColumns;
  if (frame.columns.empty() || frame.columns_from != wanted) {
    // Cleared first, so that a refused Properties leaves no text here claiming to match the
    // columns.
    frame.columns_from.clear();
    frame.columns = properties(wanted, &error);
    if (!error.empty()) frame_error(file, count_line + 1, index, error);
    frame.columns_from.assign(wanted);
  }
  // Looked up after the columns may have been replaced, since that would leave earlier pointers
  // dangling.
  const ExtxyzColumn* species = frame.column("species");
  const ExtxyzColumn* pos = frame.column("pos");
  if (species == nullptr || species->type != 'S' || species->count != 1 ||
      pos == nullptr || pos->type != 'R' || pos->count != 3) {
    frame_error(file, count_line + 1, index,
                "expected Properties with species:S:1 and pos:R:3, found " +
                    shown(props ? *props : ""));
  }
  const std::string* pbc = frame.info_value("pbc");
  // An explicit pbc decides: one 'T' is enough, as in "F F T", and "F F F" overrules a Lattice.
  // Without pbc, having a Lattice makes the frame periodic.
  frame.periodic = pbc ? pbc->find('T') != std::string::npos
                       : frame.info_value("Lattice") != nullptr;
  // Columns lie end to end, so the last one gives the values per line: 1 + 3 = 4 for the default.
  // The test above ensures there is a last column.
  frame.width = frame.columns.back().first + frame.columns.back().count;
  frame.values.clear();
  // Room for what the lines can hold, not for what Properties claims: a
  // frame whose lines fall short is refused below, not allocated for.
  std::size_t room = 0;
  // Values need a blank between them, so a line of 7 characters such as "H 0 0 0" holds at most 7
  // / 2 + 1 = 4.
  for (std::string_view line : text.atom_lines) room += line.size() / 2 + 1;
  frame.values.reserve(
      std::min(room, static_cast<std::size_t>(atoms) * frame.width));
  frame.x.assign(static_cast<std::size_t>(atoms), 0.0);
  frame.y.assign(static_cast<std::size_t>(atoms), 0.0);
  frame.z.assign(static_cast<std::size_t>(atoms), 0.0);
  for (int n = 0; n < atoms; ++n) {
    const long line = frame.atom_line(n);
    const std::size_t before = frame.values.size();
    split_values(text.atom_lines[static_cast<std::size_t>(n)], frame.values);
    const std::size_t found = frame.values.size() - before;
    // Values of all atoms are stored in one flat run, so each line must add exactly width of them
    // for later lookups to hit the right atom.
    if (found != static_cast<std::size_t>(frame.width)) {
      frame_error(file, line, index,
                  "expected " + std::to_string(frame.width) +
                      " values on the line of atom " + std::to_string(n + 1) +
                      " of " + std::to_string(atoms) +
                      " (as Properties says), found " + std::to_string(found));
    }
    for (const ExtxyzColumn& c : frame.columns) {
      if (c.type == 'S') continue;
      for (int k = 0; k < c.count; ++k) {
        const std::string_view v = frame.value(n, c, k);
        double real = 0;
        int integer = 0;
        bool logical = false;
        // Integers and logicals are converted only to check them; the frame keeps their text.
        const bool ok = c.type == 'R'   ? parse_real(v, &real)
                        : c.type == 'I' ? parse_int(v, &integer)
                                        : parse_logical(v, &logical);
        if (!ok) {
          const char* kind = c.type == 'R'   ? "a real"
                             : c.type == 'I' ? "an integer"
                                             : "a logical";
          frame_error(file, line, index,
                      "expected " + std::string(kind) + " in column '" +
                          c.name + "' of atom " + std::to_string(n + 1) +
                          ", found " + shown(v));
        }
        // Compares addresses, which works because c refers to the element of frame.columns that
        // pos points to. Its count of 3 was checked above, so k picks x, y or z.
        if (&c == pos) {
          (k == 0 ? frame.x : k == 1 ? frame.y : frame.z)[n] = real;
        }
      }
    }
  }
}

bool read_extxyz_frame(TextFile& file, int index, ExtxyzFrame& frame) {
  FrameText text;
  if (!read_frame_text(file, index, text)) return false;
  parse_frame(text, file.name(), frame);
  return true;
}

// Writes a value so that split_comment can read it after '=', quoting it only when needed: a b
// becomes "a b".
std::string comment_value(std::string_view value) {
  // An empty value needs quotes: after a bare '=' the reader skips blanks and would take the next
  // key as the value.
  bool plain = !value.empty();
  for (char c : value) {
    plain = plain && !blank(c) && c != '"' && c != '=' && c != '\\';
  }
  if (plain) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // Escapes the two characters that split_comment treats specially inside quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace tarnel
