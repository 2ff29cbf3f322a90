// Names from the input files are bytes; the output formats want text.
// These make any bytes valid UTF-8 for a format, changing only what is not.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// Each byte that does not begin a well-formed UTF-8 sequence (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// past U+10FFFF) becomes U+FFFD, as a UTF-8 decoder replaces it.
std::string utf8_repaired(std::string_view s);

// The same, and also the control characters (C0 but tab, DEL, C1) and the
// noncharacters U+FFFE and U+FFFF become U+FFFD: text fit for XML and for
// a comment line of any format.
std::string utf8_printable(std::string_view s);

// Text for XML and HTML (an SVG or a page): utf8_printable, with the
// markup characters & < > " ' written as entities.
std::string markup_text(std::string_view s);

// Calls f(code point, bytes of its sequence) for each well-formed sequence
// of `s`, and f(-1, the byte) for each byte that begins none.
template <class F>
void for_each_utf8(std::string_view s, F f);

// ---------------------------------------------------------------- details

// The length of the well-formed sequence at the start of `s`, 0 for none;
// its code point in *cp.
std::size_t utf8_sequence(std::string_view s, char32_t* cp);

template <class F>
void for_each_utf8(std::string_view s, F f) {
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(s, &cp);
    if (n == 0) {
      f(-1, s.substr(0, 1));
      s.remove_prefix(1);
    } else {
      f(static_cast<long>(cp), s.substr(0, n));
      s.remove_prefix(n);
    }
  }
}

}  // namespace tarnel
