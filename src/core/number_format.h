// Numbers in the output files (results, parameter table, exports): the
// shortest printf form that keeps 17 significant digits, so that every value
// reads back to the same double.
#pragma once

#include <cstdio>
#include <string>

namespace tarnel {

inline std::string format_number17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace tarnel
