// The --write-extxyz file: the extended XYZ frames a run read, each with
// its results, from the frames the reading kept (the files are not read
// again).
#pragma once

#include <string>

#include "report/run_record.h"
#include "sets/extxyz_points.h"

namespace tarnel {

// Every point of rec that came from a frame, training points first, then
// the validation sets' (see report/extxyz_file.h for the keys).
std::string extxyz_results(const Record& rec);

}  // namespace tarnel
