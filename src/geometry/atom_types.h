// Atom names as the parameter table labels them: a type map (--types) turns
// the names of the geometry files or the element symbols of extended XYZ
// frames into parameter labels, before any pair is filed.
#pragma once

#include <string>
#include <string_view>

#include "core/name_table.h"
#include "geometry/distance.h"

namespace tarnel {

// The label of `name` under `types` (the name itself when no line maps it,
// or without a map), cut or padded to 6 characters.
std::string atom_label(const NameTable* types, std::string_view name);

// Every atom of `atoms` renamed by atom_label; nothing without a map.
void map_atom_types(const NameTable* types, Atoms& atoms);

}  // namespace tarnel
