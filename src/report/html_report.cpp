/*
 * Builds the report of a run as one HTML page held in a string. html_report derives the plot data
 * and the point tables from the record once, then appends the sections in page order: settings,
 * parameters, warnings and errors are built here, the judgement of the fit comes from fit_story,
 * and the pictures come from the plot functions. The builders read their input and return finished
 * markup, so their order matters only to the page. Plain text passes through markup_text, mostly
 * by way of cell and section, while energies arrive as markup with both units and are joined in
 * directly.
 */
#include "report/html_report.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>
#include <variant>

#include "core/freeformat.h"
#include "core/utf8_text.h"
#include "core/warnings.h"
#include "report/curve_errors.h"
#include "report/fit_story.h"
#include "report/pair_entries.h"
#include "report/plot.h"

namespace tarnel {

namespace {

// Writes the same text as num in fit_story.cpp, whose sections stand on the same page. Change both
// together, or one value would read differently in two tables.
std::string num(double v, const char* format = "%.6g") {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : v > 0 ? "∞" : "−∞";
  char buf[40];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Text is the default here, the reverse of td in fit_story.cpp, so numeric columns must pass true.
// The content must be plain text; energies go into a cell through energy_cell, or by hand around
// energy_text.
std::string cell(const std::string& s, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + markup_text(s) +
         "</td>";
}

std::string section(const std::string& id, const std::string& title,
                    const std::string& body) {
  return "<section id=\"" + id + "\">\n<h2>" + markup_text(title) + "</h2>\n" +
         body + "</section>\n";
}

const char* yes(bool b) { return b ? "yes" : "no"; }

// A word of the command line as a POSIX shell reads it back.
std::string shell_word(const std::string& w) {
  // An empty word does not count as plain, because written bare it would vanish from the command;
  // it comes out as a pair of single quotes.
  bool plain = !w.empty();
  for (char c : w) {
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed.
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("_-./:=,+@%").find(c) !=
                          std::string_view::npos);
  }
  if (plain) return w;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens a new string: it's becomes 'it'\''s'.
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The separator goes in only once the result holds text, so "a" and "b" with ", " between give "a,
// b" with nothing left over at either end.
std::string joined(const std::vector<std::string>& v, const char* between) {
  std::string out;
  for (const std::string& w : v) out += (out.empty() ? "" : between) + w;
  return out;
}

// The fit's own settings, from its record: every one that changed it.
void fit_rows(const Record& rec,
              const std::function<void(const std::string&,
                                       const std::string&)>& add) {
  const FitRecord& r = rec.fit_record;
  if (r.how == Derivatives::numerical) {
    add("derivatives", "numerical, step " + num(r.h));
  } else {
    add("derivatives", "analytic");
  }
  // Any name other than least-squares is reported as a descent. The two kinds have different
  // settings, so each gets rows of its own; derivatives, bounds, bootstrap and cross-validation
  // are common to both.
  if (r.optimizer != "least-squares") {
    add("descent step, most steps, convergence limit",
        num(r.step) + ", " + std::to_string(r.maxstep) + ", " +
            num(r.conver));
  } else {
    add("objective", loss_words(r));
    add("starts, seed", std::to_string(r.starts) + ", " +
                            std::to_string(r.seed));
    // Three cases: priors switched off, switched on without a file, and read from a file. The
    // parameters the record lists follow in the same cell.
    std::string priors =
        !r.prior ? "none (--prior none)"
        : r.prior_file.empty()
            ? "centred on the start, default widths"
            : "from " + r.prior_file;
    // Names, centres and widths are read in step without a check, so the record must hold a centre
    // and a width for each name. The first entry follows a colon and later ones a semicolon, as
    // the commas already part a centre from its width.
    for (std::size_t i = 0; i < r.prior_names.size(); ++i) {
      priors += (i == 0 ? ": " : "; ") + r.prior_names[i] + " centre " +
                num(r.prior_centres[i]) + ", width " +
                num(r.prior_widths[i]);
    }
    add("priors", priors);
    add("iteration limit of a start", std::to_string(r.max_iterations));
  }
  add("bounds", r.bounds_file.empty() ? "the form's ranges"
                                      : "from " + r.bounds_file);
  // The seed is repeated here because the row that shows it with the starts is written for least
  // squares only.
  if (r.bootstrap > 0) {
    add("bootstrap", std::to_string(r.bootstrap) + " resamples, seed " +
                         std::to_string(r.seed));
  }
  if (r.cross_validate > 0) {
    add("cross-validation", std::to_string(r.cross_validate) + " folds");
  }
}

std::string settings_section(const Record& rec, const ReportInputs&) {
  const Globe& g = rec.g;
  const Settings& s = rec.s;
  const FitRecord& r = rec.fit_record;
  std::string t = "<table class=\"pairs\">\n";
  // Takes key and value as plain text and appends one row to t. fit_rows receives this same
  // function, so the fit's rows land in this table at the point of the call.
  auto add = [&](const std::string& k, const std::string& v) {
    t += "<tr><th>" + markup_text(k) + "</th>" + cell(v) + "</tr>\n";
  };
  add("what ran", what_ran(rec));
  if (!r.command_line.empty() || !r.started_in.empty()) {
    // The program's name goes in front of the recorded words, each quoted where a shell needs it,
    // so that the row can be pasted into a shell.
    std::vector<std::string> words = {"tarnel"};
    for (const std::string& w : r.command_line) words.push_back(shell_word(w));
    add("command line", joined(words, " "));
    add("started in", r.started_in);
  }
  add("directory", r.directory);
  add("control file", r.control);
  // Optional inputs get a row only when the record names them, so the table has no empty values
  // for them.
  if (!r.data.empty()) add("data files (--data)", joined(r.data, ", "));
  add("energy unit", r.energy_unit);
  if (!r.energy_key.empty()) add("energy key", r.energy_key);
  if (!r.fragment_key.empty()) add("fragment key", r.fragment_key);
  if (!r.type_key.empty()) add("type key", r.type_key);
  if (!r.types.empty()) add("type map (--types)", r.types);
  if (!r.charges.empty()) add("charges (--charges)", r.charges);
  add("potential form", std::string(trim_right(s.pottype)));
  add("mode", g.ifcombrul ? "combination rules" : "pair labels");
  add("data points",
      std::to_string(g.nmole) + " (" + std::to_string(g.ninitial) + " to " +
          std::to_string(g.nfinal) + "), geometry layout " + layout_name(s));
  add("Coulomb energy subtracted", yes(s.ifcoul));
  add("weighted", s.ifweight ? "yes, sigma " + num(s.gauss[0]) + ", factor " +
                                   num(s.gauss[1])
                             : "no");
  if (r.fit) fit_rows(rec, add);
  // The sets as given, with the points read where the run got that far.
  const std::vector<SetFigures>& figures = rec.sets.figures;
  for (std::size_t i = 0; i < r.sets.size(); ++i) {
    const SetFile& f = r.sets[i];
    // The figures have one entry ahead of the named sets, so set i belongs to figures[i + 1]. With
    // two named sets and two figures, the first shows its points and the second says "not read".
    const std::string points =
        i + 1 < figures.size()
            ? std::to_string(figures[i + 1].points) + " points"
            : "not read";
    // The weight is given for training sets only, as a validation set takes no part in the fit.
    add(f.validate ? "validation set" : "training set",
        f.name + " (" + points +
            (f.validate ? "" : ", weight " + num(f.weight)) + ")");
  }
  return section("settings", "Settings and inputs", t + "</table>\n");
}

std::string parameters_section(const Record& rec) {
  const Globe& g = rec.g;
  // Standard errors where the least-squares fit estimated them, by name.
  const auto* ls = std::get_if<LeastSquaresDetails>(&rec.fit.details);
  // Looks the parameter up by the name the fit gave it, the label, a space and the letter, such as
  // "X d" for label X. An empty result means that there is no estimate, as for a held entry, and
  // leaves the cell blank; an estimate that is NaN is still printed.
  auto standard_error = [&](const std::string& label,
                            char p) -> std::optional<double> {
    if (ls == nullptr) return std::nullopt;
    const std::string name = label + " " + p;
    for (std::size_t i = 0; i < ls->names.size(); ++i) {
      if (ls->names[i] == name && i < ls->standard_errors.size()) {
        return ls->standard_errors[i];
      }
    }
    return std::nullopt;
  };
  // The bootstrap's 95 % interval of a fitted parameter, "low – high".
  const Bootstrap& boot = rec.bootstrap;
  // Finds the interval by the same kind of name. A depth's ends are markup in both units, so its
  // cell is put together by hand; a parameter without an interval gets a blank cell, which keeps
  // the columns in line.
  auto interval = [&](const std::string& label, char p) -> std::string {
    const std::string name = label + " " + p;
    for (const BootstrapInterval& b : boot.intervals) {
      if (b.name != name) continue;
      if (p == 'd') {
        return "<td class=\"n\">" + energy_text(b.low, "%.4g") + " – " +
               energy_text(b.high, "%.4g") + "</td>";
      }
      return cell(num(b.low, "%.4g") + " – " + num(b.high, "%.4g"), true);
    }
    return cell("", true);
  };
  // A well depth in both units, r and a as they are.
  auto value = [&](double v, char p) {
    // Ten digits here against the usual six, since these are the parameters themselves and not a
    // judgement of them.
    return p == 'd' ? energy_cell(v, "%.10g") : cell(num(v, "%.10g"), true);
  };
  auto error = [&](const std::string& label, char p) {
    const std::optional<double> se = standard_error(label, p);
    if (!se) return cell("", true);
    return p == 'd' ? energy_cell(*se) : cell(num(*se), true);
  };
  const std::string d = "d (" + unit_label() + ")";
  std::string t = "<table id=\"parameter-table\">\n<thead><tr><th>entry</th>"
                  "<th>label</th><th></th><th>" + d +
                  "</th><th>r (Å)</th><th>a</th>";
  if (ls != nullptr) {
    // After its first letter, d holds the markup of the unit label, so only that letter goes into
    // the heading.
    t += "<th>σ(" + d.substr(0, 1) + ")</th><th>σ(r)</th><th>σ(a)</th>";
  }
  t += "</tr></thead>\n<tbody>\n";
  // Blank cells for the three σ columns, which exist only after a least-squares fit. Rows without
  // errors append this string, so they match the heading's width in either case.
  const std::string no_errors =
      ls != nullptr ? cell("", true) + cell("", true) + cell("", true) : "";
  // The start, then the end with the standard errors where there are any.
  for (int i = 1; i <= g.npara; ++i) {
    for (int c = 1; c <= entry_columns(g); ++c) {
      // Under the combination rules only the diagonal entries, row equal to column, are parameters
      // of their own; the rest follow from them and get no rows.
      const bool derived = g.ifcombrul && i != c;
      if (derived) continue;
      const std::string label(trim_right(entry_label(rec.labels, g, i)));
      // Entries count from 1, and the first nopt of them are the ones the fit may change.
      const std::string role = i <= g.nopt ? "fitted" : "held";
      t += "<tr>" + cell(std::to_string(i), true) + cell(label) +
           cell("start") + value(rec.d0(i, c), 'd') +
           value(rec.r0(i, c), 'r') + value(rec.a0(i, c), 'a') + no_errors +
           "</tr>\n";
      // The second row of an entry leaves number and label blank, as they stand in the row above.
      // An energy run changes nothing, so its values are called "used" and neither fitted nor
      // held.
      t += "<tr>" + cell("", true) + cell("") +
           cell(rec.s.ifenergy ? "used" : role) + value(g.d(i, c), 'd') +
           value(g.r(i, c), 'r') + value(g.a(i, c), 'a') +
           (ls != nullptr ? error(label, 'd') + error(label, 'r') +
                                error(label, 'a')
                          : "") +
           "</tr>\n";
      // Held entries and energy runs have nothing resampled to show, so the third row appears only
      // for fitted entries, and only when intervals exist.
      if (!boot.intervals.empty() && i <= g.nopt && !rec.s.ifenergy) {
        t += "<tr>" + cell("", true) + cell("") + cell("95 % bootstrap") +
             interval(label, 'd') + interval(label, 'r') +
             interval(label, 'a') + no_errors + "</tr>\n";
      }
    }
  }
  t += "</tbody></table>\n";
  // The interruption is tested before the number of samples, because an interrupted bootstrap may
  // have finished some fits and would otherwise be described as complete.
  std::string note =
      ls != nullptr
          ? "<p>σ: standard errors of the least-squares fit (" +
                markup_text(ls->covariance) + "; σ² = " + num(ls->sigma2) +
                "; condition number " + num(ls->condition) + "). " +
                (ls->set_by_prior.empty()
                     ? std::string()
                     : "Set by the prior rather than the data: " +
                           markup_text(joined(ls->set_by_prior, ", ")) + ". ") +
                (boot.interrupted
                     ? "The bootstrap was interrupted after " +
                           std::to_string(boot.samples) + " of " +
                           std::to_string(boot.asked) +
                           " fits on resamples of the curves: no "
                           "intervals.</p>\n"
                 : boot.samples > 0
                     ? "95 % bootstrap: the 2.5th to 97.5th percentile of " +
                           std::to_string(boot.samples) +
                           " fits on resamples of the curves.</p>\n"
                     : std::string("Bootstrap intervals (--bootstrap N) "
                                   "are shown when the run computes them."
                                   "</p>\n"))
          : "<p>The descent estimates no uncertainty; the least-squares fit "
            "(--optimizer least-squares) gives standard errors.</p>\n";
  // Adds nothing after a descent, for which interval_advice returns an empty string.
  note += interval_advice(rec);
  if (g.ifcombrul) {
    note += "<p>Unlike pairs are derived by the combination rules.</p>\n";
  }
  return section("parameters", "Parameters", t + note);
}

std::string warnings_section(const Record& rec) {
  if (rec.warnings.empty()) {
    return section("warnings", "Warnings", "<p>None.</p>\n");
  }
  // Those that say "do not use this" first, then the notes.
  std::string t = "<ul>\n";
  std::size_t spoilt = 0;
  // Pass 0 writes the warnings and pass 1 the notes, each in the order recorded.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < rec.warnings.size(); ++n) {
      // A message without a recorded severity counts as a warning, the serious side. With three
      // messages and the severities note and warning, the first is a note, the other two are
      // warnings, and the line on top says that 2 warnings say why.
      const bool note = n < rec.warning_severities.size() &&
                        rec.warning_severities[n] == Severity::note;
      if (note != (pass == 1)) continue;
      spoilt += note ? 0 : 1;
      t += std::string("<li><strong>") + (note ? "note" : "warning") +
           ":</strong> " + markup_text(rec.warnings[n]) + "</li>\n";
    }
  }
  // Only real warnings bring up this line; a run with nothing but notes lists them without it,
  // although the title counts both kinds.
  const std::string head =
      spoilt == 0 ? ""
                  : "<p><strong>Do not use these parameters as they are:</strong> " +
                        std::to_string(spoilt) +
                        (spoilt == 1 ? " warning says" : " warnings say") +
                        " why.</p>\n";
  return section("warnings",
                 "Warnings (" + std::to_string(rec.warnings.size()) + ")",
                 head + t + "</ul>\n");
}

// The points and the three error figures, the energies in both units.
std::string figure_cells(const ErrorFigures& e) {
  // Must give its cells in the order of figures_head in errors_section: points, RMSE, MAE, largest
  // residual.
  return cell(std::to_string(e.points), true) + energy_cell(e.rmse) +
         energy_cell(e.mae) + energy_cell(e.max_abs);
}

std::string errors_section(const RunPoints& points) {
  const std::string unit = " (" + unit_label() + ")";
  // Shared by both tables so that their headings agree. It is written as markup because the unit
  // label consists of the two spans the switch acts on.
  const std::string figures_head = "<th>points</th><th>RMSE" + unit +
                                   "</th><th>MAE" + unit +
                                   "</th><th>max |res|" + unit + "</th>";
  std::string t = "<h3>Per set</h3>\n<table id=\"set-errors\">\n"
                  "<thead><tr><th>set</th><th>role</th>" +
                  figures_head + "</tr></thead>\n<tbody>\n";
  for (const SetRow& s : points.sets) {
    t += "<tr>" + cell(s.directory) +
         cell(s.validates ? "validation" : "training") +
         figure_cells(s.errors) + "</tr>\n";
  }
  t += "</tbody></table>\n<h3>Per curve, the worst first</h3>\n";
  if (points.curves.empty()) {
    t += "<p>No dissociation curves: no run of two or more points of the "
         "same molecules at changing separation.</p>\n";
  } else {
    t += "<table id=\"curve-errors\">\n<thead><tr><th>curve</th>"
         "<th>name</th><th>set</th>" +
         figures_head + "<th>separation (Å)</th></tr></thead>\n<tbody>\n";
    // worst_first gives indices into points.curves, so the rows come in its order while each curve
    // keeps its own number.
    for (std::size_t i : worst_first(points.curves)) {
      const CurveRow& c = points.curves[i];
      t += "<tr>" + cell(std::to_string(c.number), true) + cell(c.name) +
           cell(points.sets[static_cast<std::size_t>(c.set)].directory) +
           figure_cells(c.errors) +
           cell(num(c.nearest, "%.3f") + " – " + num(c.farthest, "%.3f"),
                true) +
           "</tr>\n";
    }
    t += "</tbody></table>\n";
  }
  if (points.lone_points > 0) {
    t += "<p>" + std::to_string(points.lone_points) +
         " points lie on no curve.</p>\n";
  }
  return section("errors", "Errors", t);
}

// The td.n rule serves the cells marked as numeric, and table.pairs the settings table. In print,
// sections, pictures and rows are kept whole across pages; the curve panels are exempt, and their
// rule wins over the general one because it names an id.
constexpr const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Arial, sans-serif; max-width: 1140px;
       margin: 1em auto; padding: 0 1em; color: #222; line-height: 1.35; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #bbb; margin-top: 1.6em; }
h3 { font-size: 1em; }
table { border-collapse: collapse; font-size: 0.9em; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: left;
         vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
thead th { background: #f2f2f2; }
table.pairs th { background: #f7f7f7; font-weight: normal; width: 16em; }
svg { max-width: 100%; height: auto; display: block; }
nav a { margin-right: 1em; }
@media print {
  body { max-width: none; margin: 0; font-size: 10pt; }
  nav { display: none; }
  section, svg, tr { break-inside: avoid; page-break-inside: avoid; }
  #curves svg { break-inside: auto; }
}
)css";


// The gradient figures at the end, each by its own name.
std::string gradient_note(const Record& rec) {
  const FitResult& f = rec.fit;
  // Names the quantity the convergence picture draws, which depends on the kind of fit, and what
  // one step along its axis is: an iteration for least squares, an update for the descent.
  std::string t = "<p id=\"gradients\">The picture's line: the " +
                  std::string(pass_gradient_name(f)) + " per " +
                  (std::holds_alternative<LeastSquaresDetails>(f.details)
                       ? "iteration"
                       : "update") +
                  ". At the end: " + kDataGradientName + " " + num(f.norm);
  // Least squares judges convergence by the projected gradient, a different figure from the data
  // gradient before it, so it is given together with the tolerance it was held against.
  if (const auto* ls = std::get_if<LeastSquaresDetails>(&f.details)) {
    t += std::string("; ") + kProjectedGradientName + " " +
         num(ls->projected_gradient) + ", which \"converged\" holds below " +
         num(ls->tolerance);
  }
  return t + ".</p>\n";
}

}  // namespace

std::string html_report(const Record& rec, const ReportInputs& inputs) {
  // Both are computed once; the errors and the quality sections share the same points, so their
  // figures rest on the same rows.
  const PlotData plot = plot_data(rec, inputs.plot);
  const RunPoints points = run_points(rec);
  const std::string title = run_title(rec);
  // The links name seven sections that are written for every run. The sections for priors,
  // correlations and cross-validation can be absent, so a fixed link to them could lead nowhere. A
  // section id changed elsewhere must be changed here too.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>" +
      markup_text("tarnel: " + title) + "</title>\n<style>" + kStyle +
      unit_style() +
      "</style>\n</head>\n<body>\n<h1>" + markup_text(title) + "</h1>\n<p>" +
      markup_text(what_ran(rec)) +
      "</p>\n<nav><a href=\"#settings\">settings</a><a "
      "href=\"#parameters\">parameters</a><a href=\"#warnings\">warnings</a><a "
      "href=\"#errors\">errors</a><a href=\"#parity\">parity</a><a "
      "href=\"#curves\">curves</a><a "
      "href=\"#convergence\">convergence</a></nav>\n";
  out += unit_switch();
  out += settings_section(rec, inputs);
  out += parameters_section(rec);
  out += priors_section(rec);
  out += correlations_section(rec);
  out += warnings_section(rec);
  out += errors_section(points);
  out += quality_section(points);
  out += cross_validation_section(rec);
  out +=
      section("parity", plot.model_label + " against " + plot.reference_label,
              parity_svg(plot));
  // An empty string means that there is nothing to draw. The section is still written, with a
  // sentence in place of the picture, so that its link in the navigation keeps a target.
  const std::string curves = curve_panels_svg(plot);
  out += section("curves", "Curves",
                 curves.empty() ? "<p>No dissociation curves.</p>\n" : curves);
  const std::string convergence = convergence_svg(plot);
  // The gradient note describes the line of the picture, so it is added only when there is one.
  out += section(
      "convergence", "Convergence of the fit",
      convergence.empty() ? "<p>No fit: an energy run.</p>\n"
                          : convergence + gradient_note(rec));
  return out + "</body>\n</html>\n";
}

}  // namespace tarnel
