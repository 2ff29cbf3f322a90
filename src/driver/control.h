// The control file "input": every setting of the run, each on the line
// after a label line, echoed to the log as it is read.
#pragma once

#include <optional>
#include <string>

#include "core/freeformat.h"
#include "core/globe.h"
#include "core/settings.h"

namespace tarnel {

// Reads and echoes the whole control file into g and s.
void read_control(TextFile& input, Log& log, Globe& g, Settings& s);

// Why a fit cannot run with `maxstep` steps (the control file's max
// steps, or the Python fit's max_steps), or nothing.
std::optional<std::string> max_steps_refusal(int maxstep);

// Stops the run on settings no run can use; called once the echo is out.
// A gradient check makes no descent steps, so it needs no step limit.
// `name` names the control file in messages.
void check_control(const Globe& g, const Settings& s,
                   bool check_gradient = false,
                   const std::string& name = "input");

}  // namespace tarnel
