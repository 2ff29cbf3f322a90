/*
 * Looks up starting well depths and distances by element, and reduces an atom name to an element
 * that the same table holds.
 */
#include "geometry/typical_values.h"

#include <cctype>

namespace tarnel {

namespace {

constexpr TypicalValues kTypical[] = {
    {"H", 0.044 * 4.184, 2.886},  {"He", 0.056 * 4.184, 2.362},
    {"B", 0.180 * 4.184, 4.083},  {"C", 0.105 * 4.184, 3.851},
    {"N", 0.069 * 4.184, 3.660},  {"O", 0.060 * 4.184, 3.500},
    {"F", 0.050 * 4.184, 3.364},  {"Ne", 0.042 * 4.184, 3.243},
    {"Si", 0.402 * 4.184, 4.295}, {"P", 0.305 * 4.184, 4.147},
    {"S", 0.274 * 4.184, 4.035},  {"Cl", 0.227 * 4.184, 3.947},
    {"Ar", 0.185 * 4.184, 3.868}, {"Br", 0.251 * 4.184, 4.189},
    {"Kr", 0.220 * 4.184, 4.141}, {"I", 0.339 * 4.184, 4.500},
    {"Xe", 0.332 * 4.184, 4.404},
};

}  // namespace

// The pointer leads into a constant table and stays valid for the whole run. The match is exact,
// case included, so "CL" finds nothing.
const TypicalValues* typical_values(const std::string& element) {
  for (const TypicalValues& t : kTypical) {
    if (element == t.element) return &t;
  }
  return nullptr;
}

std::string element_of(const std::string& name) {
  if (name.empty()) return "";
  std::string two = name.substr(0, 2);
  // Case is set to the table's spelling: "CL1" becomes "Cl" and is found, while "CA" becomes "Ca",
  // is not, and falls back to "C".
  two[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(two[0])));
  if (two.size() == 2) {
    two[1] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(two[1])));
    if (typical_values(two)) return two;
  }
  const std::string one = two.substr(0, 1);
  return typical_values(one) ? one : "";
}

}  // namespace tarnel
