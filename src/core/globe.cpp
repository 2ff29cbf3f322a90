/*
 * Sizes allocations in 64-bit arithmetic before memory is requested, and turns an unrepresentable
 * size or a failed allocation into an Error with the allocation exit status.
 */
#include "core/globe.h"

#include <limits>

#include "core/error.h"

namespace tarnel {

namespace {
[[noreturn]] void overflow() {
  throw Error(
      "Integer overflow when calculating the amount of memory to allocate",
      ExitStatus::allocation);
}
}  // namespace

std::size_t checked_count(std::initializer_list<long long> extents,
                          std::size_t element_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t count = 1;
  for (long long n : extents) {
    const std::uint64_t m = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    // Dividing first keeps the product from wrapping: with m = 4, a count above kMax / 4 is
    // refused before it is multiplied.
    if (m != 0 && count > kMax / m) overflow();
    count *= m;
  }
  if (element_size != 0 && count > kMax / element_size) overflow();
  return static_cast<std::size_t>(count);
}

Error allocation_error() {
  return Error("Allocation would exceed memory limit", ExitStatus::allocation);
}

void allocation_failed() { throw allocation_error(); }

}  // namespace tarnel
