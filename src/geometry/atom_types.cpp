/*
 * Looks a name up without its trailing blanks, so padding does not affect the match, and returns
 * the result six characters wide.
 */
#include "geometry/atom_types.h"

#include "core/freeformat.h"

namespace tarnel {

std::string atom_label(const NameTable* types, std::string_view name) {
  const std::string* label = types ? types->find(trim_right(name)) : nullptr;
  return fixed_width(label ? std::string_view(*label) : name, 6);
}

void map_atom_types(const NameTable* types, Atoms& atoms) {
  if (types == nullptr) return;
  for (std::string& name : atoms.name) name = atom_label(types, name);
}

}  // namespace tarnel
