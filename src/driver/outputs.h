// The output files of a run, around the run: what they must not overwrite,
// and one attempt at each, so that one failure does not cost the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarnel {

// The files a run reads, in the current directory: the five input files
// (the control file at `control`) and every geometry file the list files
// name, as far as those read (a list file is cheap to read; the run reads
// it again).
std::vector<std::string> listed_input_files(const std::string& control);

// Builds and writes one file. An empty `path` asks for nothing; empty
// contents write nothing. A failure (an Error, or std::bad_alloc as the
// allocation stop) goes to standard error, sets `status` when it is 0 and
// `message` when it is empty.
void attempt_output(const std::string& path,
                    const std::function<std::string()>& contents,
                    const std::vector<std::string>& inputs, int& status,
                    std::string& message);

}  // namespace tarnel
