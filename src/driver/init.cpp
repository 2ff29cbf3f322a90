#include "driver/init.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/error.h"
#include "core/warnings.h"
#include "fitting/least_squares.h"
#include "geometry/atom_types.h"
#include "geometry/distance.h"
#include "report/output_file.h"
#include "sets/extxyz_points.h"
#include "sets/point_set.h"

namespace tarnel {

namespace {

// For a type whose element the table does not know: a weak well at a
// usual contact distance, which the fit moves.
constexpr TypicalValues kUnknown = {"", 0.2, 3.5};
// The third value of each row parameter_file writes, whether the element is known or not. It goes
// with the morse form that control_file selects, so a change of potential there has to consider
// this value too.
constexpr double kShape = 12.0;

// What a run directory's data hold: its types in order first seen (with
// an element each), its points, whether all are charged, the distances
// one type pair takes at most in one point.
struct Survey {
  std::vector<std::string> types, elements;
  int points = 0;
  bool charged = true;
  bool unit_assumed = false;  // a frame gives no energy unit
  int numcord = 0;
  void add_type(const std::string& type, const std::string& element) {
    // The first element seen with a type stays; a later atom of the same type but another element
    // changes nothing.
    if (std::find(types.begin(), types.end(), type) != types.end()) return;
    types.push_back(type);
    elements.push_back(element);
  }
};

// The largest number of pairs of one joined label (first molecule's type
// first) in one point: what numcord must hold with combination rules.
int pairs_needed(const Atoms& atoms) {
  // Atoms are counted by type in each molecule and the counts multiplied, which spares a loop over
  // atom pairs. For O H H against O H H this gives OO 1, OH 2, HO 2 and HH 4, so the result is 4.
  // A molecule without atoms gives 0.
  std::map<std::string, int> first, second;
  const int total = static_cast<int>(atoms.name.size());
  for (int n = 0; n < total; ++n) {
    ++(n < atoms.n1 ? first : second)[std::string(trim_right(atoms.name[n]))];
  }
  std::map<std::string, int> by_label;
  for (const auto& [a, na] : first) {
    // The products are added, not assigned, because different type pairs can join to one label: A
    // with BC and AB with C both make ABC and share its count.
    for (const auto& [b, nb] : second) by_label[a + b] += na * nb;
  }
  int most = 0;
  for (const auto& [label, n] : by_label) most = std::max(most, n);
  return most;
}

Survey survey_extxyz(const InitRequest& request) {
  Survey s;
  for (const DataFile& file : request.data) {
    for (const FramePoint& p :
         read_extxyz_set(file, request.extxyz, s.points + 1)) {
      ++s.points;
      s.charged = s.charged && p.charged;
      s.unit_assumed = s.unit_assumed || p.unit_assumed;
      for (std::size_t n = 0; n < p.atoms.name.size(); ++n) {
        s.add_type(std::string(trim_right(p.atoms.name[n])), p.species[n]);
      }
    }
  }
  return s;
}

Survey survey_five_files(const InitRequest& request) {
  const std::string& dir = request.directory;
  const bool xyz =
      std::filesystem::exists(in_directory(dir, "molfile1.txt"));
  const Layout layout = xyz ? Layout::xyz : Layout::mol;
  TextFile qm = TextFile::open(in_directory(dir, "QM.txt"),
                               in_directory(dir, "QM.txt"));
  ListFiles lists{TextFile::open(in_directory(dir, "molfile.txt")),
                  std::nullopt, {}, {}, {}};
  if (xyz) lists.molfile1 = TextFile::open(in_directory(dir, "molfile1.txt"));
  Survey s;
  for (;;) {
    long line = 0;
    if (qm.peek_values(1, &line).empty()) break;
    qm.begin();
    qm.next_real("a reference energy");
    qm.end();
    ++s.points;
    PointNames names = read_point_names(layout, lists);
    names.first = in_directory(dir, names.first);
    if (xyz) names.second = in_directory(dir, names.second);
    // Mapped as a run maps them: the whole name looked up.
    Atoms atoms = read_atoms(layout, names, s.points, request.extxyz.types);
    for (const std::string& name : atoms.name) {
      const std::string type(trim_right(name));
      s.add_type(type, element_of(type));
    }
    s.numcord = std::max(s.numcord, pairs_needed(atoms));
  }
  if (s.points == 0) {
    throw Error(in_directory(dir, "QM.txt") + ": no data points");
  }
  return s;
}

std::string real(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string control_file(const Survey& s, bool extxyz, bool xyz) {
  const auto tf = [](bool v) { return v ? "T" : "F"; };
  std::string out;
  const auto setting = [&](const std::string& label, const std::string& v) {
    out += label + "\n" + v + "\n";
  };
  setting("potential type (morse, morse42, lj or exp6)", "morse");
  setting("number of the first data point used (ninitial)", "1");
  setting("number of the last data point used (nfinal); the set holds " +
              std::to_string(s.points),
          std::to_string(s.points));
  setting(extxyz ? "numcord: greatest number of distances of one pair type "
                   "in one data point (0: as many as the data need)"
                 : "numcord: greatest number of distances of one pair type "
                   "in one data point (what these data need)",
          std::to_string(extxyz ? 0 : s.numcord));
  setting(extxyz ? "input file type (xyz or mol; not used with --data)"
                 : "input file type (xyz or mol)",
          xyz ? "xyz" : "mol");
  setting("combination rules (T or F): unlike pairs from the like pairs",
          "T");
  setting("energy only (T or F): F fits the parameters", "F");
  setting(std::string("subtract the Coulomb energy from the reference "
                      "energies (T or F)") +
              (s.charged ? "" : "; F since the data hold no charges"),
          tf(s.charged));
  setting("numerical parameter derivatives (T or F)", "F");
  setting("step h of the numerical derivative (read only with numerical "
          "derivatives)",
          "1.0e-3");
  setting("weighted fit (T or F)", "F");
  setting("sigma and weight factor of the Gaussian weight (read only in a "
          "weighted fit)",
          "0.0 1.0");
  setting("step length of the gradient descent (not used by the "
          "least-squares fit)",
          "2.0e-05");
  // The least-squares fit the printed command runs takes its own limit.
  setting("maximum number of updates of the gradient descent (the "
          "least-squares fit takes --max-iterations, default " +
              std::to_string(kLeastSquaresIterations) + ")",
          "200");
  setting("convergence limit on the gradient norm", "1.0e-6");
  return out;
}

// A label as the parameter file's reader takes it back: quoted when it
// holds what ends or opens a free-format value (a doubled mark inside).
std::string label_field(const std::string& label) {
  if (label.find_first_of(" \t,/'\"") == std::string::npos) return label;
  std::string out = "'";
  for (char c : label) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string parameter_file(const Survey& s) {
  const std::size_t n = s.types.size();
  std::string out = std::to_string(n) + " " + std::to_string(n) +
                    "   npara nopt: every type fitted\n";
  for (std::size_t i = 0; i < n; ++i) {
    const TypicalValues* t = typical_values(s.elements[i]);
    const TypicalValues& v = t ? *t : kUnknown;
    std::string label = label_field(s.types[i]);
    label.resize(std::max<std::size_t>(label.size(), 6), ' ');
    out += label + " " + real("%.6f", v.d) + " " + real("%.4f", v.r) + " " +
           real("%.2f", kShape) + "   ! " +
           (t ? "UFF " + std::string(t->element)
              : std::string("no element known: generic start")) +
           "\n";
  }
  return out;
}

void warn_generic_starts(const Survey& s) {
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    if (!typical_values(s.elements[i])) {
      warn("", "type '" + s.types[i] + "': no element known, so its "
               "starting values are generic (d 0.2 kJ/mol, r 3.5 angstrom)");
    }
  }
}

// Whether anything stands at `path`, a dangling link too.
bool stands(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() !=
         std::filesystem::file_type::not_found;
}

void refuse_existing(const std::string& path) {
  throw Error("'" + path + "' exists; tarnel init writes no file over "
              "another");
}

// The directories `dir` needs that do not exist yet, outermost first.
std::vector<std::filesystem::path> missing_directories(const std::string& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = std::filesystem::absolute(dir, ec);
       !p.empty() && !stands(p.string()); p = p.parent_path()) {
    missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

// Undoes what a failed init made: the files it wrote and the directories
// it created (only while they are empty).
class Undo {
 public:
  explicit Undo(std::vector<std::filesystem::path> made)
      : made_(std::move(made)) {}
  ~Undo() {
    if (done_) return;
    std::error_code ec;
    for (auto f = files_.rbegin(); f != files_.rend(); ++f) {
      std::filesystem::remove(*f, ec);
    }
    for (auto d = made_.rbegin(); d != made_.rend(); ++d) {
      std::filesystem::remove(*d, ec);  // removes an empty directory only
    }
  }
  void wrote(const std::string& file) { files_.push_back(file); }
  void keep() { done_ = true; }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::vector<std::filesystem::path> made_;
  std::vector<std::string> files_;
  bool done_ = false;
};

// Words made only of letters, digits and the listed signs pass unchanged. Others go in single
// quotes, with an inner quote closed, escaped and reopened: it's becomes 'it'\''s'. An empty word
// becomes '' so that it still counts as an argument.
std::string shell_word(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("/._-+=:,").find(c) !=
                          std::string_view::npos);
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ExtxyzSurvey survey_extxyz_files(const std::vector<DataFile>& data,
                                 const ExtxyzSettings& extxyz) {
  InitRequest request;
  request.data = data;
  request.extxyz = extxyz;
  const Survey s = survey_extxyz(request);
  warn_generic_starts(s);
  return {s.points, s.charged, s.unit_assumed, parameter_file(s)};
}

std::string init_run_directory(const InitRequest& request) {
  const bool extxyz = !request.data.empty();
  const std::string& dir = request.directory;
  Undo undo(extxyz ? missing_directories(dir)
                   : std::vector<std::filesystem::path>{});
  std::error_code made, ec;
  if (extxyz) std::filesystem::create_directories(dir, made);
  if (made || !std::filesystem::is_directory(dir, ec)) {
    throw Error("cannot use '" + dir + "' as the run directory: " +
                (made ? made.message()
                 : ec ? ec.message()
                      : std::string("not a directory")));
  }
  const Survey s = extxyz ? survey_extxyz(request) : survey_five_files(request);
  // The unit goes into the command the run is made with; a guess would be
  // fitted as though it were known.
  if (s.unit_assumed) {
    throw Error("the frames give no energy unit (no energy_unit key): give "
                "--energy-unit kJ/mol, kcal/mol, hartree or eV, which the "
                "command of the run repeats");
  }
  const bool xyz =
      extxyz || std::filesystem::exists(in_directory(dir, "molfile1.txt"));
  warn_generic_starts(s);
  const std::string input = in_directory(dir, "input");
  const std::string parameters = in_directory(dir, "parameter.txt");
  if (stands(input)) refuse_existing(input);
  if (stands(parameters)) refuse_existing(parameters);
  // Each file whole or not at all (a temporary file renamed), and the
  // first removed when the second fails: a failed init leaves nothing
  // that would block the next.
  const std::string control = control_file(s, extxyz, xyz);
  const std::string table = parameter_file(s);
  write_output_file(input, control, {});
  undo.wrote(input);
  write_output_file(parameters, table, {});
  undo.keep();
  std::string command = "tarnel -C " + shell_word(dir);
  for (const DataFile& file : request.data) {
    command += " --data ";
    command += shell_word(file.shown);
  }
  for (const std::string& o : request.options) {
    command += ' ';
    command += shell_word(o);
  }
  return command + " --optimizer least-squares";
}

}  // namespace tarnel
