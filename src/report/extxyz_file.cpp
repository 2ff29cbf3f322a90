#include "report/extxyz_file.h"

#include <cstdio>
#include <string_view>

#include "core/error.h"
#include "core/utf8_text.h"

namespace tarnel {

namespace {

// Bare in a comment line, for ASE and for our reader alike: printable
// ASCII that neither splits the line (blanks, '='), opens a delimiter
// (ASE takes quotes, brackets and braces anywhere in a word) nor escapes
// (a backslash). Anything else, a space beyond ASCII too (Python's
// isspace splits there), goes in quotes.
bool bare(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f ||
        std::string_view("\"'[]{}=\\").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// `where`: the frame, as "frame N of 'FILE'".
[[noreturn]] void unwritable(const std::string& where, std::string_view key,
                             const std::string& why) {
  throw Error("cannot write " + where + " back as extended XYZ: '" +
              utf8_printable(key) + "' has " + why);
}

// A key as it stands: neither reader takes a key in quotes.
std::string key_text(const std::string& where, std::string_view key) {
  if (!bare(key)) {
    unwritable(where, key,
               "a name that ASE and tarnel would not read back alike");
  }
  return std::string(key);
}

// A value that both readers give back as it is: bare, or in double quotes
// with each quote and backslash after a backslash. A line break cannot
// stand in the one comment line, nor bytes that are not UTF-8 in a file
// ASE decodes as text: both are refused, not changed.
std::string value_text(const std::string& where, std::string_view key,
                       std::string_view value) {
  if (value.find_first_of("\n\r") != std::string_view::npos) {
    unwritable(where, key, "a value with a line break, which no comment "
                           "line can hold");
  }
  if (utf8_repaired(value) != value) {
    unwritable(where, key, "a value that is not UTF-8 text");
  }
  if (bare(value)) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string real17(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

constexpr std::string_view kResultKeys[] = {
    "reference_energy", "coulomb_energy", "reference_minus_coulomb",
    "model_energy",     "residual",       "set",
    "curve",            "role"};

}  // namespace

void write_result_frame(const ExtxyzFrame& frame, const FrameResult& result,
                        std::string& out) {
  out += std::to_string(frame.atoms);
  out += '\n';
  const std::string where = "frame " + std::to_string(frame.index) +
                            " of '" + utf8_printable(result.set) + "'";
  bool first = true;
  const auto key = [&](std::string_view k, const std::string& v) {
    if (!first) out += ' ';
    first = false;
    out += key_text(where, k);
    out += '=';
    out += v;
  };
  const auto text = [&](std::string_view k, std::string_view v) {
    key(k, value_text(where, k, v));
  };
  for (const auto& [k, v] : frame.info) {
    bool replaced = false;
    for (std::string_view r : kResultKeys) replaced = replaced || k == r;
    if (!replaced) text(k, v);
  }
  key("reference_energy", real17(result.reference));
  key("coulomb_energy", real17(result.coulomb));
  key("reference_minus_coulomb", real17(result.energy));
  key("model_energy", real17(result.model));
  key("residual", real17(result.model - result.energy));
  text("set", result.set);
  if (result.curve != 0) key("curve", std::to_string(result.curve));
  if (!result.role.empty()) text("role", result.role);
  out += '\n';
  for (int n = 0; n < frame.atoms; ++n) {
    for (int v = 0; v < frame.width; ++v) {
      if (v > 0) out += ' ';
      out += frame.values[static_cast<std::size_t>(n) * frame.width + v];
    }
    out += '\n';
  }
}

}  // namespace tarnel
