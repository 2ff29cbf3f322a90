/*
 * Decodes bytes one UTF-8 sequence at a time and builds repaired copies of text. utf8_sequence
 * judges the front of a view, for_each_utf8 walks the text with it, and the callbacks here append
 * either the original bytes or U+FFFD. markup_text escapes the printable result.
 */
#include "core/utf8_text.h"

namespace tarnel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// Reads the first byte unchecked, so `s` must not be empty.
std::size_t utf8_sequence(std::string_view s, char32_t* cp) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t v = 0, least = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, v = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, v = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, v = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (byte(i) & 0x3F);
  }
  // `least` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 gives
  // 0x110000, past the upper limit.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

std::string utf8_repaired(std::string_view s) {
  std::string out;
  for_each_utf8(s, [&](long cp, std::string_view bytes) {
    out += cp < 0 ? kReplacement : bytes;
  });
  return out;
}

std::string utf8_printable(std::string_view s) {
  std::string out;
  for_each_utf8(s, [&](long cp, std::string_view bytes) {
    const bool control =
        (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
    const bool nonchar = cp == 0xFFFE || cp == 0xFFFF;
    out += cp < 0 || control || nonchar ? kReplacement : bytes;
  });
  return out;
}

std::string markup_text(std::string_view s) {
  std::string out;
  // Going byte by byte is enough, as bytes of multi-byte sequences are 0x80 or above and match no
  // case.
  for (char c : utf8_printable(s)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tarnel
