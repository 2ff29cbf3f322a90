// Fuzzes the extended XYZ frame reader: the bytes are the file. Errors are
// expected; crashes and reads past the text are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/freeformat.h"
#include "geometry/extxyz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  tarnel::TextFile in(
      "fuzz", std::string(reinterpret_cast<const char*>(data), size));
  tarnel::ExtxyzFrame frame;
  try {
    for (int k = 1; k <= 64 && tarnel::read_extxyz_frame(in, k, frame); ++k) {
      std::string out;
      for (const auto& [key, value] : frame.info) {
        out += key + "=" + tarnel::comment_value(value);
      }
    }
  } catch (const tarnel::Error&) {
  }
  return 0;
}
