#include "driver/options.h"

#include <cstdlib>

namespace tarnel {

namespace {

bool parse_count(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < 1 || v > 4096) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

std::string usage_text() {
  return "usage: tarnel [options]\n"
         "Fits atom-pair potential parameters to the reference energies of "
         "the input files\nin the working directory; the log goes to standard "
         "output.\n\n"
         "  -C, --directory DIR      run in DIR instead of the current "
         "directory\n"
         "  -j, --threads N          use N threads (default: TARNEL_THREADS, "
         "else all cores)\n"
         "      --json FILE          write the results as JSON to FILE\n"
         "      --save-parameters FILE  write the final parameters in the "
         "layout of parameter.txt\n"
         "      --plot FILE          draw the fit as an SVG picture in FILE\n"
         "      --export-lammps FILE write the final parameters as LAMMPS "
         "pair_style and pair_coeff lines\n"
         "      --lammps-cutoff R    cutoff of the exported pair_style, in "
         "angstrom (default 12)\n"
         "      --check-gradient     compare analytic and numerical gradients "
         "instead of fitting\n"
         "  -q, --quiet              no progress display on standard error\n"
         "      --version            print the version and exit\n"
         "      --help               print this help and exit\n";
}

std::optional<Options> parse_options(const std::vector<std::string>& args,
                                     std::string* error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> attached;  // --name=value
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        attached = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    } else if (arg.size() > 2 && arg[0] == '-' &&
               (arg[1] == 'C' || arg[1] == 'j')) {
      attached = arg.substr(2);  // -Cdir, -j4
      arg = arg.substr(0, 2);
    }
    auto value = [&](std::string* out) {
      if (attached) {
        *out = *attached;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        *error = "option '" + arg + "' needs a value";
        return false;
      }
      if (out->empty()) {
        *error = "option '" + arg + "' needs a non-empty value";
        return false;
      }
      return true;
    };
    auto flag = [&](bool* out) {
      if (attached) {
        *error = "option '" + arg + "' takes no value";
        return false;
      }
      *out = true;
      return true;
    };
    bool ok = true;
    if (arg == "-C" || arg == "--directory") {
      ok = value(&o.directory);
    } else if (arg == "-j" || arg == "--threads") {
      std::string n;
      ok = value(&n);
      if (ok && !parse_count(n, &o.threads)) {
        *error = "option '" + arg +
                 "' needs a thread count from 1 to 4096, not '" + n + "'";
        ok = false;
      }
    } else if (arg == "--json") {
      ok = value(&o.json);
    } else if (arg == "--save-parameters") {
      ok = value(&o.save_parameters);
    } else if (arg == "--plot") {
      ok = value(&o.plot);
    } else if (arg == "--export-lammps") {
      ok = value(&o.lammps);
    } else if (arg == "--lammps-cutoff") {
      std::string r;
      ok = value(&r);
      char* end = nullptr;
      o.lammps_cutoff = ok ? std::strtod(r.c_str(), &end) : 0;
      if (ok &&
          (*end != '\0' || !(o.lammps_cutoff > 0) || o.lammps_cutoff > 1e6)) {
        *error =
            "option '" + arg + "' needs a positive distance, not '" + r + "'";
        ok = false;
      }
    } else if (arg == "--check-gradient") {
      ok = flag(&o.check_gradient);
    } else if (arg == "-q" || arg == "--quiet") {
      ok = flag(&o.quiet);
    } else if (arg == "--help" || arg == "-h") {
      ok = flag(&o.help);
    } else if (arg == "--version") {
      ok = flag(&o.version);
    } else {
      *error = arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                      : "unexpected argument '" + arg + "'";
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

}  // namespace tarnel
