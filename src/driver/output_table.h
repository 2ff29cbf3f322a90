// The files options name, as rows: the inputs no output may name, and the
// outputs, each with its option, when it is refused and how it is built.
// A new input or output option is one row; RunFiles walks the rows.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_record.h"
#include "driver/options.h"
#include "potentials/function.h"

namespace tarnel {

// An input file an option names, beside the five input files and the
// geometry files: no output may name it.
struct InputOption {
  std::string_view option;     // as typed: "--bounds"
  std::string Options::*path;  // its value; empty: not given
};

// The most files beside an output's own.
inline constexpr std::size_t kSideFiles = 2;

// What an output's row builds: its file, and the files beside it (empty
// for none), in the order of the row's side suffixes.
struct OutputText {
  std::string main = {};
  std::array<std::string, kSideFiles> sides = {};
  // Why nothing is written (a value the format cannot hold); empty: none.
  std::string refusal = {};
};

// What a row's build sees besides the record.
struct OutputContext {
  const Options& options;
  // The side files' names alone, as the main one names them.
  std::array<std::string, kSideFiles> side_names;
  int status;     // the run's status and first message so far
  const std::string& message;
};

struct OutputOption {
  std::string_view option;               // as typed: "--json"
  std::string Options::*path = nullptr;  // its value; empty: not asked for
  // Files beside it, each at the path plus its suffix (".table"); empty:
  // none.
  std::array<std::string_view, kSideFiles> side_suffixes = {};
  // Written also when the run produced nothing (a stop, a gradient check).
  bool after_any_run = false;
  // Not written, with a warning, when the final parameters are not finite.
  bool needs_finite_parameters = false;
  // Why the form of the control file cannot be written this way, asked
  // once that file is read; nullptr when every form can.
  std::optional<std::string> (*form_refusal)(const Form& form) = nullptr;
  OutputText (*build)(Record& record, const OutputContext& context) = nullptr;
};

// In the order the inputs are listed in messages.
std::span<const InputOption> input_options();

// In the order the files are checked and written.
std::span<const OutputOption> output_options();

}  // namespace tarnel
