// Fuzzes the free-format reader: the first byte picks a sequence of read
// statements, the rest is the file. Errors are expected; crashes are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/freeformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const unsigned plan = data[0];
  tarnel::TextFile in(
      "fuzz", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    for (int statement = 0; statement < 64; ++statement) {
      const unsigned kind = (plan >> (statement % 4 * 2)) & 3u;
      if (statement % 5 == 4) {
        in.skip("a line");
        continue;
      }
      in.begin();
      switch (kind) {
        case 0:
          in.next_int("an integer");
          break;
        case 1:
          in.next_real("a real");
          in.next_real("a real");
          break;
        case 2:
          in.next_logical("a logical");
          break;
        default:
          in.next_text("a text", 6);
          in.next_name("a name");
          break;
      }
      in.end();
    }
  } catch (const tarnel::Error&) {
  }
  tarnel::format_real(static_cast<double>(size) / 7.0);
  return 0;
}
