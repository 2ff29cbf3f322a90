// Writing one output file without harming what stands at its path: a
// regular file is replaced atomically, a symbolic link is followed, a FIFO
// or a device is written in place, and an input of the run is refused.
#pragma once

#include <string>
#include <vector>

namespace tarnel {

// Throws Error when `path` cannot be an output: a directory, a missing or
// unwritable directory, a name the temporary file beside it would make too
// long, or one of `inputs` (by file identity).
void check_output_target(const std::string& path,
                         const std::vector<std::string>& inputs);

// Whether two targets are one file to be replaced: the same existing
// regular file (also through links), or one new name in one directory. A
// FIFO or a device, written in place, may take several outputs.
bool same_output_file(const std::string& a, const std::string& b);

// Writes `contents` to `path`, after check_output_target. A regular file
// (the final target of a symbolic link) is written through a temporary
// file beside it and a rename, so that readers never see half a file; an
// existing file keeps its mode, a new one gets the mode umask gives. A
// signal during the write removes the temporary file. Throws Error.
void write_output_file(const std::string& path, const std::string& contents,
                       const std::vector<std::string>& inputs);

}  // namespace tarnel
