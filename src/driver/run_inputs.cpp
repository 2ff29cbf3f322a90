#include "driver/run_inputs.h"

#include <algorithm>
#include <string>

#include "core/error.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "driver/bounds_file.h"
#include "driver/control.h"
#include "driver/options.h"
#include "driver/parameters.h"
#include "driver/prior_file.h"

namespace tarnel {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : ", ") + names[i];
  }
  return out;
}

// The fit's options that nothing in this run reads: all of them when the
// control file asks for energies only, else those the optimiser does not
// take.
void warn_unused_options(const RunRequest& request, const Optimizer& optimizer,
                         const Settings& s, const std::string& control) {
  if (s.ifenergy) {
    if (!request.fit_options.empty()) {
      warn("", joined(request.fit_options) + ": not used, since the control "
               "file '" + control + "' asks for energies only (no fit)");
    }
    return;
  }
  std::vector<std::string> unused;
  for (const std::string& name : request.fit_options) {
    if (find_fit_option(name)->every) continue;
    // The bootstrap's draws take the seed too.
    if (name == "--seed" && request.bootstrap > 0) continue;
    bool read = false;
    for (std::string_view o : optimizer.options) read = read || o == name;
    if (!read) unused.push_back(name);
  }
  if (!unused.empty()) {
    warn("", joined(unused) + ": not used by the " +
                 std::string(optimizer.name) + " optimizer");
  }
}

}  // namespace

RunInputs read_run_inputs(const RunRequest& request, Record& rec, Log& log) {
  Globe& g = rec.g;
  Settings& s = rec.s;
  RunInputs in;
  // The main set's files first (none with --data: the points come from
  // the extended XYZ files alone), then the parameter table and the
  // control file.
  in.reader = open_reader({"", "", request.data});
  TextFile parameter = TextFile::open("parameter.txt");
  TextFile input = TextFile::open(request.control, request.control_name);

  read_control(input, log, g, s);
  rec.control_read = true;
  check_control(g, s, request.check_gradient, input.name());
  // The threads come up while the parameters and the first list lines
  // are read.
  start_threads_for(g.nmole);
  for (const FormRefusal refusal : request.form_refusals) {
    if (auto why = refusal(*find_form(s.pottype))) throw Error(*why);
  }
  in.reader->open_layout(layout_name(s) == "xyz" ? Layout::xyz : Layout::mol);
  s.types = request.extxyz.types;

  read_parameter_sizes(parameter, log, g);
  read_parameter_entries(parameter, log, g, rec.labels);
  rec.parameters_read = true;
  rec.d0 = g.d;
  rec.r0 = g.r;
  rec.a0 = g.a;
  // The ranges file is read before the data points, so that a fault in
  // it does not wait for them.
  in.form = find_form(s.pottype);
  in.optimizer = request.optimizer ? request.optimizer : &optimizers().front();
  in.bounds = read_bounds(request.bounds, request.bounds_name, *in.form, g,
                          rec.labels);
  // The priors file is read only for an optimiser that takes it.
  in.ls = request.ls;
  const auto& options = in.optimizer->options;
  const bool takes_prior =
      std::find(options.begin(), options.end(), "--prior") != options.end();
  if (in.ls.prior && takes_prior) {
    // Without a priors file, those a saved table carries: a continued fit
    // keeps the centres of the fit it continues.
    in.ls.priors = request.prior.empty()
                       ? read_table_priors(parameter.name(), parameter.name(),
                                           *in.form, g, rec.labels)
                       : read_priors(request.prior, request.prior_name,
                                     *in.form, g, rec.labels);
  }
  warn_unused_options(request, *in.optimizer, s, input.name());
  return in;
}

}  // namespace tarnel
