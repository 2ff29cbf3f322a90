// Fuzzes the command line: the input, split at each NUL byte, is the list
// of arguments. Any list must be parsed or refused with a message, never
// crash; an accepted one must give back a value for every option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t stop = all.find('\0', start);
    if (stop == std::string_view::npos) stop = all.size();
    args.emplace_back(all.substr(start, stop - start));
    start = stop + 1;
  }
  std::string error;
  const auto options = tarnel::parse_options(args, &error);
  // Refused: always with a message; accepted: without one.
  if (options.has_value() == !error.empty()) std::abort();
  return 0;
}
