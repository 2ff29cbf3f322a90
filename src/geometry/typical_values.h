// Typical van der Waals values of the elements: where `tarnel init` starts
// a fit and what a fitted well is held against. The 12-6 terms of UFF
// (Rappe et al., J. Am. Chem. Soc. 114, 10024 (1992)): a well depth d in
// kJ/mol (UFF's kcal/mol times 4.184) at the distance r of its minimum
// (angstrom).
#pragma once

#include <string>

namespace tarnel {

struct TypicalValues {
  const char* element;
  double d, r;
};

// Null for an element not in the table.
const TypicalValues* typical_values(const std::string& element);

// The element an atom name stands for: its first two letters ("Cl1"),
// else its first ("C12", "HW"), as far as the table knows it; empty when
// it knows neither.
std::string element_of(const std::string& name);

}  // namespace tarnel
