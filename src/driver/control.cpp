/*
 * Reads the run's settings from a control file in one fixed order, then judges them in a separate
 * pass. read_control() takes each value from beneath its label line, stores it in the globe or the
 * settings and echoes it to the log, so a later refusal still leaves a log of what was read. It
 * also stores the line numbers that check_control() needs to point at a faulty value. Position
 * alone tells the settings apart, so the sequence of reads is the file format and must not be
 * reordered.
 */
#include "driver/control.h"

#include "core/error.h"
#include "potentials/function.h"

namespace tarnel {

namespace {

// One setting: skip its label line, then one read statement.
class SettingReader {
 public:
  // Both references are borrowed and must outlive the reader. read_control() also reads from the
  // same file object directly, and the two share one position.
  SettingReader(TextFile& in, Log& log) : in_(in), log_(log) {}

  void skip_label(std::string_view what) {
    in_.skip("the label line before " + std::string(what));
  }
  // A value line that this run does not read.
  void skip_value(std::string_view what) {
    in_.skip("the line of " + std::string(what));
  }
  int integer(std::string_view what) { return one(what, &TextFile::next_int); }
  double real(std::string_view what) { return one(what, &TextFile::next_real); }
  bool logical(std::string_view what) {
    return one(what, &TextFile::next_logical);
  }
  // Does not go through one(), because next_text takes a second argument and so does not fit the
  // member pointer that one() expects.
  std::string text(std::string_view what) {
    skip_label(what);
    in_.begin();
    std::string v = in_.next_text(what, 30);
    in_.end();
    return v;
  }
  // Ask for this straight after a read: it speaks of the latest value, and the next setting moves
  // it on.
  long last_line() const { return in_.value_line(); }
  void echo(const LogLine& line) {
    log_.line(line);
    log_.separator();
  }

 private:
  // The label line, then one read statement of one value.
  template <class T>
  T one(std::string_view what, T (TextFile::*next)(std::string_view)) {
    // The label's wording is never compared with `what`, which only describes the setting to the
    // file reader. The begin() and end() pair makes the value a read statement of its own.
    skip_label(what);
    in_.begin();
    const T v = (in_.*next)(what);
    in_.end();
    return v;
  }

  TextFile& in_;
  Log& log_;
};

}  // namespace

void read_control(TextFile& input, Log& log, Globe& g, Settings& s) {
  SettingReader in(input, log);

  s.pottype = in.text("the potential type");
  s.pottype_line = in.last_line();
  in.echo(LogLine().text("the potential type is: ").text(s.pottype));

  g.ninitial = in.integer("the initial number of data points");
  s.ninitial_line = in.last_line();
  in.echo(LogLine()
              .text("the initial number of data points is: ")
              .integer(g.ninitial));

  g.nfinal = in.integer("the last number of data points");
  s.nfinal_line = in.last_line();
  in.echo(
      LogLine().text("the last number of data points is: ").integer(g.nfinal));

  // Wraps like the 32-bit count it is.
  g.nmole = static_cast<int>(static_cast<unsigned>(g.nfinal) -
                             static_cast<unsigned>(g.ninitial) + 1u);
  // Both ends count, so points 3 to 10 give 8. The range is not judged yet: 10 to 3 is logged as
  // -6 and left for check_control() to refuse.
  in.echo(
      LogLine().text("the total number of data points is: ").integer(g.nmole));

  g.numcord = in.integer("the max number of coordinates");
  s.numcord_line = in.last_line();
  in.echo(
      LogLine().text("the max number of coordinates is: ").integer(g.numcord));

  s.filetype = in.text("the input file type");
  s.filetype_line = in.last_line();
  in.echo(LogLine().text("the input file type is: ").text(s.filetype));

  g.ifcombrul = in.logical("the combination-rule setting");
  in.echo(LogLine().text(g.ifcombrul ? "you used combination rules"
                                     : "you didn't use combination rules"));

  s.ifenergy = in.logical("the energy-only setting");
  in.echo(LogLine().text(s.ifenergy ? "you only calculate energy points "
                                    : "you did optimization"));

  s.ifcoul = in.logical("the coulomb setting");
  in.echo(LogLine().text(s.ifcoul ? "you added coulomb energy "
                                  : "the energy overlooked coulomb energy"));

  s.ifnumer = in.logical("the numerical-derivative setting");
  if (s.ifnumer) {
    s.h = in.real("the numerical derivative step");
    in.echo(
        LogLine().text("you used numeric deviation,the step is: ").real(s.h));
  } else {
    // The step's label and value lines are present even when unused. Both must be passed over, or
    // the next setting would take its value from the wrong line.
    s.h = 0;
    in.skip_label("the numerical derivative step");
    in.skip_value("the numerical derivative step");
    in.echo(LogLine().text("you used analytic deviation"));
  }

  s.ifweight = in.logical("the weighted-fit setting");
  if (s.ifweight) {
    in.skip_label("the gaussian weight");
    // Sigma and factor belong to one read statement under one label, so this bypasses the reader's
    // real(), which would skip a label and open a new statement for each number.
    input.begin();
    s.gauss[0] = input.next_real("the sigma of the gaussian weight");
    s.gauss[1] = input.next_real("the weight factor of the gaussian weight");
    s.gauss_line = input.value_line();
    input.end();
    in.echo(LogLine()
                .text("you used weighted fitting,the sigma and weight factor "
                      "of gaussian weight are: ")
                .real(s.gauss[0])
                .real(s.gauss[1]));
  } else {
    s.gauss[0] = 0;
    in.skip_label("the gaussian weight");
    in.skip_value("the gaussian weight");
    in.echo(LogLine().text("you used unweighted fitting"));
  }

  s.step = in.real("the step of gradient descent");
  in.echo(LogLine().text("the step of gradient descent is: ").real(s.step));

  s.maxstep = in.integer("the max steps of the iteration");
  s.maxstep_line = in.last_line();
  in.echo(
      LogLine().text("the max steps the iteration is: ").integer(s.maxstep));

  s.conver = in.real("the convergence limit");
  in.echo(LogLine().text("the convergence limit is: ").real(s.conver));
}

// Throws at the first value it refuses, so later tests can rely on earlier ones. `name` is the
// file name shown in the message.
void check_control(const Globe& g, const Settings& s, bool check_gradient,
                   const std::string& name) {
  if (find_form(s.pottype) == nullptr) {
    throw input_error(name, s.pottype_line,
                      "expected the potential type " + form_names() +
                          ", found '" + std::string(trim_right(s.pottype)) +
                          "'");
  }
  if (g.ninitial < 1) {
    throw input_error(name, s.ninitial_line,
                      "expected a first data point of at least 1, found " +
                          std::to_string(g.ninitial));
  }
  // Once this and the test above pass, 1 <= ninitial <= nfinal, so the count of points computed in
  // read_control() is at least 1 and cannot have wrapped.
  if (g.nfinal < g.ninitial) {
    throw input_error(name, s.nfinal_line,
                      "expected a last data point of at least the first (" +
                          std::to_string(g.ninitial) + "), found " +
                          std::to_string(g.nfinal));
  }
  if (g.numcord < 0) {
    throw input_error(name, s.numcord_line,
                      "expected a non-negative max number of coordinates, "
                      "found " +
                          std::to_string(g.numcord));
  }
  const std::string kind = layout_name(s);
  if (kind != "xyz" && kind != "mol") {
    throw input_error(name, s.filetype_line,
                      "expected the input file type xyz or mol, found '" +
                          std::string(trim_right(s.filetype)) + "'");
  }
  // The flag is tested first because an unweighted run never reads the factor.
  if (s.ifweight && s.gauss[1] == 0) {
    throw input_error(name, s.gauss_line,
                      "expected a non-zero weight factor of the gaussian "
                      "weight, found 0");
  }
  // Applies only when a fit will run: 19 steps are refused there, 20 pass, and energy-only or
  // gradient-check runs accept any number.
  if (!s.ifenergy && !check_gradient && s.maxstep < 20) {
    throw input_error(name, s.maxstep_line,
                      "expected at least 20 max steps for a fit, found " +
                          std::to_string(s.maxstep));
  }
}

}  // namespace tarnel
