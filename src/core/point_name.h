// The name of a data point: the text after its reference energy on its line
// of QM.txt, so that results can be traced to the complexes.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// `rest` is the raw remainder of the line after the energy. Blanks around it
// and one separating comma are dropped, and a text wholly in quotes loses
// its marks (a doubled mark inside stands for one). Without text the name
// is "point K", K the data point's number (1-based).
std::string point_name(std::string_view rest, int k);

}  // namespace tarnel
