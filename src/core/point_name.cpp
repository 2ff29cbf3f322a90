/*
 * Makes a name from raw text by trimming it, dropping one leading comma and undoing enclosing
 * quotes, with a numbered name as the fallback.
 */
#include "core/point_name.h"

namespace tarnel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string point_name(std::string_view rest, int k) {
  std::string_view s = trim(rest);
  if (!s.empty() && s.front() == ',') s = trim(s.substr(1));
  std::string name(s);
  const char mark = s.empty() ? '\0' : s.front();
  // The size test keeps a lone quote mark from counting as both ends.
  if ((mark == '\'' || mark == '"') && s.size() >= 2 && s.back() == mark) {
    name.clear();
    const std::string_view inner = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      name += inner[i];
      // Skips the second of a doubled mark: 'it''s' becomes it's.
      if (inner[i] == mark && i + 1 < inner.size() && inner[i + 1] == mark) ++i;
    }
    name = std::string(trim(name));
  }
  if (name.empty()) return "point " + std::to_string(k);
  return name;
}

}  // namespace tarnel
