/*
 * Turns the results of a run into HTML sections that tell how far a fit can be trusted. A section
 * builder gathers its tables and text in one string and wraps it with section(); plain text passes
 * through markup_text on the way in. Energies in the tables go through energy_text, which writes
 * both units side by side, and the rules of unit_style hide one according to the buttons of
 * unit_switch, so a page needs both of these. The builders for cross-validation, priors and
 * correlations return an empty string when the record lacks the data, so a caller can append the
 * result untested.
 */
#include "report/fit_story.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <variant>

#include "core/freeformat.h"
#include "core/utf8_text.h"
#include "report/plot.h"
#include "report/sets_json.h"

namespace tarnel {

namespace {

// kJ/mol per kcal/mol (thermochemical calorie).
constexpr double kKcal = 4.184;

std::string num(double v, const char* format = "%.6g") {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : v > 0 ? "∞" : "−∞";
  char buf[40];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Takes plain text, since it goes through markup_text; a cell whose content is already markup,
// such as an energy in two units, comes from energy_cell. Numbers are the default here, so text
// columns must pass false.
std::string td(const std::string& s, bool number = true) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + markup_text(s) +
         "</td>";
}

std::string head(const std::vector<std::string>& cells) {
  std::string out = "<thead><tr>";
  for (const std::string& c : cells) out += "<th>" + markup_text(c) + "</th>";
  return out + "</tr></thead>\n";
}

// The id goes in as it stands, so it must be a plain word; the title is text, and the body must be
// finished markup.
std::string section(const std::string& id, const std::string& title,
                    const std::string& body) {
  return "<section id=\"" + id + "\">\n<h2>" + markup_text(title) + "</h2>\n" +
         body + "</section>\n";
}

// The residual of a row: model less what was fitted (= model + Coulomb -
// reference).
double residual(const PointRow& p) { return p.model - p.energy; }

}  // namespace

// Writes both figures and leaves the choice to the style sheet. The division comes before the
// rounding, so the second figure is not rounded twice: 10 kJ/mol gives 10 and 2.39006.
std::string energy_text(double kj, const char* format) {
  return "<span class=\"kj\">" + markup_text(num(kj, format)) +
         "</span><span class=\"kcal\">" +
         markup_text(num(kj / kKcal, format)) + "</span>";
}

std::string energy_cell(double kj, const char* format) {
  return "<td class=\"n\">" + energy_text(kj, format) + "</td>";
}

std::string unit_label() {
  return "<span class=\"kj\">kJ/mol</span><span class=\"kcal\">kcal/mol"
         "</span>";
}

// The buttons share one name, so that the browser keeps a single one checked. kJ/mol starts
// checked to agree with unit_style, which hides .kcal by default. The selectors there test the id
// unit-kcal: rename it in both places or the switch stops working.
std::string unit_switch() {
  return "<p class=\"units\">Energies in <input type=\"radio\" name=\"unit\" "
         "id=\"unit-kj\" checked><label for=\"unit-kj\">kJ/mol</label> "
         "<input type=\"radio\" name=\"unit\" id=\"unit-kcal\"><label "
         "for=\"unit-kcal\">kcal/mol</label>: every energy of the tables "
         "(the settings as the run was given them, and the pictures, stay "
         "in kJ/mol)</p>\n";
}

const char* unit_style() {
  // With :has on body, a button anywhere in the page can restyle the whole of it; while unit-kcal
  // is not checked only the first rule applies and kJ/mol shows. The heat rule serves the table of
  // correlations_section.
  return R"css(
.kcal { display: none; }
body:has(#unit-kcal:checked) .kcal { display: inline; }
body:has(#unit-kcal:checked) .kj { display: none; }
table.heat td { width: 3.2em; text-align: center; font-size: 0.85em; }
)css";
}

// Takes two passes, the mean first and then the squares about it. Both skip the same rows, and a
// finite residual implies a finite energy and model, so the mean and the sums cover the same
// points. Energies 1 and 3 with residuals of 0.5 give mean 2, ss_tot 2, ss_res 0.5 and R² 0.75. A
// model that does worse than the constant mean gives a negative value.
double r_squared(const std::vector<PointRow>& rows, int set) {
  double sum = 0;
  int n = 0;
  for (const PointRow& p : rows) {
    if (p.set != set || !std::isfinite(residual(p))) continue;
    sum += p.energy;
    ++n;
  }
  if (n < 2) return NAN;
  const double mean = sum / n;
  double ss_res = 0, ss_tot = 0;
  for (const PointRow& p : rows) {
    if (p.set != set || !std::isfinite(residual(p))) continue;
    ss_res += residual(p) * residual(p);
    ss_tot += (p.energy - mean) * (p.energy - mean);
  }
  return ss_tot > 0 ? 1.0 - ss_res / ss_tot : NAN;
}

std::string quality_section(const RunPoints& points) {
  std::string t =
      "<h3>R² per set</h3>\n<p>1 − Σ residual² / Σ (energy − mean)², the "
      "energy being what the fit matched (reference minus Coulomb).</p>\n"
      "<table id=\"r-squared\">\n" +
      head({"set", "role", "R²"}) + "<tbody>\n";
  // A row's set is an index into points.sets, so the loop counter also selects the rows.
  for (std::size_t s = 0; s < points.sets.size(); ++s) {
    t += "<tr>" + td(points.sets[s].directory, false) +
         td(points.sets[s].validates ? "validation" : "training", false) +
         td(num(r_squared(points.rows, static_cast<int>(s)), "%.4f")) +
         "</tr>\n";
  }
  t += "</tbody></table>\n";
  // The worst points, by |residual|.
  std::vector<std::size_t> order(points.rows.size());
  // Indices are sorted in place of the rows, which are const and are still read in their own order
  // for the picture below.
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort is stable so that points with equal |residual| keep the order of the run.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     const double ra = std::fabs(residual(points.rows[a]));
                     const double rb = std::fabs(residual(points.rows[b]));
                     // NaN needs a case of its own: it compares false with every number, which
                     // would make it equal to all of them and break the strict weak ordering the
                     // sort requires. Here it ranks last, so residuals 2, NaN, −5 come out as −5,
                     // 2, NaN.
                     if (std::isnan(rb)) return !std::isnan(ra);
                     return ra > rb;
                   });
  // The test matters: resize on a shorter list would fill it up with zeros, that is, with repeats
  // of point 0.
  if (order.size() > 10) order.resize(10);
  t += "<h3>The worst points</h3>\n<table id=\"worst-points\">\n" +
       head({"point", "set", "curve", "separation (Å)", "energy", "model",
             "residual"}) +
       "<tbody>\n";
  for (std::size_t i : order) {
    const PointRow& p = points.rows[i];
    t += "<tr>" + td(p.name, false) +
         td(points.sets[static_cast<std::size_t>(p.set)].directory, false) +
         td(p.curve > 0 ? std::to_string(p.curve) : "none") +
         td(num(p.separation, "%.3f")) + energy_cell(p.energy) +
         energy_cell(p.model) + energy_cell(residual(p)) + "</tr>\n";
  }
  t += "</tbody></table>\n";
  // Residual against separation, one dot per point.
  double lo = INFINITY, hi = -INFINITY, top = 0;
  // Applies the same filter as the drawing loop further down, so the axes span just the points
  // drawn. lo and hi start inverted, so the first such point sets both.
  for (const PointRow& p : points.rows) {
    if (!std::isfinite(p.separation) || !std::isfinite(residual(p))) continue;
    lo = std::min(lo, p.separation);
    hi = std::max(hi, p.separation);
    top = std::max(top, std::fabs(residual(p)));
  }
  // False when no point can be drawn (lo is still above hi), when the points share one separation,
  // and when the residuals are all zero. The scales below divide by hi − lo and by top, so the
  // picture is left out in these cases.
  if (hi > lo && top > 0) {
    const double w = 640, h = 260, l = 60, b = 30;
    // Maps lo to 60 and hi to 630, which leaves a margin of 10 at the right.
    auto x = [&](double s) { return l + (s - lo) / (hi - lo) * (w - l - 10); };
    // SVG counts y downwards, hence the minus. A residual of +top lands at 8, zero at 115 and −top
    // at 222, so the zero line stays in the middle even if the residuals all have one sign.
    auto y = [&](double r) { return (h - b) / 2 - r / top * ((h - b) / 2 - 8); };
    std::string svg = "<svg id=\"residual-separation\" viewBox=\"0 0 " +
                      num(w) + " " + num(h) +
                      "\" width=\"640\"><title>residual "
                      "against separation</title>\n";
    svg += "<line x1=\"" + num(l) + "\" x2=\"" + num(w - 10) + "\" y1=\"" +
           num(y(0)) + "\" y2=\"" + num(y(0)) + "\" stroke=\"#888\"/>\n";
    for (const PointRow& p : points.rows) {
      if (!std::isfinite(p.separation) || !std::isfinite(residual(p))) continue;
      svg += "<circle class=\"" +
             std::string(points.sets[static_cast<std::size_t>(p.set)].validates
                             ? "validation"
                             : "training") +
             "\" cx=\"" + num(x(p.separation), "%.2f") + "\" cy=\"" +
             num(y(residual(p)), "%.2f") + "\" r=\"2\" fill=\"" +
             (points.sets[static_cast<std::size_t>(p.set)].validates
                  ? "#d62728"
                  : "#1f77b4") +
             "\"/>\n";
    }
    svg += "<text x=\"" + num(l) + "\" y=\"" + num(h - 8) +
           "\" font-size=\"11\">separation of the centroids, " +
           num(lo, "%.2f") + " to " + num(hi, "%.2f") +
           " Å</text>\n<text x=\"4\" y=\"14\" font-size=\"11\">residual, ±" +
           num(top, "%.3g") + " kJ/mol</text>\n</svg>\n";
    t += "<h3>Residual against separation</h3>\n" + svg +
         "<p>Blue: training points; red: validation points.</p>\n";
  }
  return section("quality", "Fit quality", t);
}

std::string cross_validation_section(const Record& rec) {
  const DataSets& ds = rec.sets;
  if (!ds.cross_validated || ds.cv.k == 0) return "";
  const CrossValidation& cv = ds.cv;
  if (cv.interrupted) {
    // Figures over the folds fitted would read as those of all K.
    return section(
        "cross-validation", "Cross-validation",
        "<p id=\"cv-summary\">" + std::to_string(cv.k) +
            "-fold cross-validation over " + std::to_string(cv.groups) +
            " curves interrupted after " + std::to_string(cv.folds.size()) +
            " of " + std::to_string(cv.k) +
            " folds: no held-out summary.</p>\n");
  }
  // The mean and its deviation share one pair of unit spans, so that the unit's name switches
  // together with the figures. Both scale by the same factor: 4.184 ± 0.4184 kJ/mol shows as 1 ±
  // 0.1 kcal/mol.
  std::string t =
      "<p>" + std::to_string(cv.k) + "-fold cross-validation over " +
      std::to_string(cv.groups) +
      " curves: each fold's curves held out, the fit made again on the "
      "rest from the same start, and the held-out points judged with it. "
      "The held-out error estimates the error on complexes like these that "
      "the fit has not seen; it is not the error of the final fit.</p>\n"
      "<p id=\"cv-summary\">Held-out RMSE <span class=\"kj\">" +
      num(cv.mean_rmse) + " ± " + num(cv.sd_rmse) +
      " kJ/mol</span><span class=\"kcal\">" + num(cv.mean_rmse / kKcal) +
      " ± " + num(cv.sd_rmse / kKcal) +
      " kcal/mol</span> (mean ± sample standard deviation over the "
      "folds)</p>\n<table id=\"cv-folds\">\n" +
      head({"fold", "curves held out", "training points", "held-out points",
            "training RMSE", "held-out RMSE", "held-out MAE"}) +
      "<tbody>\n";
  for (std::size_t f = 0; f < cv.folds.size(); ++f) {
    const FoldFigures& ff = cv.folds[f];
    t += "<tr>" + td(std::to_string(ff.fold)) +
         td(std::to_string(ff.groups.size())) +
         td(std::to_string(ff.train_points)) +
         td(std::to_string(ff.held_points)) + energy_cell(ff.train_rmse) +
         energy_cell(ff.held_rmse) + energy_cell(ff.held_mae) + "</tr>\n";
  }
  t += "</tbody></table>\n<h3>Parameter spread over the folds</h3>\n<p>The "
       "spread of each parameter over the " +
       std::to_string(cv.k) +
       " refits (sample standard deviation): how much the parameters move "
       "when some curves are left out; not a confidence interval. Well "
       "depths d in " + unit_label() + ".</p>\n"
       "<table id=\"cv-spread\">\n" +
       head({"parameter", "mean", "sd"}) + "<tbody>\n";
  for (const FoldSpread& f : fold_spreads(rec)) {
    // Only a well depth is an energy and gets both units; converting the other parameters would be
    // wrong, so they are printed as they are.
    t += "<tr>" + td(f.parameter, false) +
         (f.which == 'd' ? energy_cell(f.mean) + energy_cell(f.sd)
                         : td(num(f.mean)) + td(num(f.sd))) +
         "</tr>\n";
  }
  t += "</tbody></table>\n";
  return section("cross-validation", "Cross-validation", t);
}

std::string priors_section(const Record& rec) {
  // get_if gives null when the fit was not made by least squares, so a descent gets no such
  // section.
  const auto* ls = std::get_if<LeastSquaresDetails>(&rec.fit.details);
  if (ls == nullptr || !ls->prior) return "";
  // The share is the prior's part of the sum: 9 from the data and 1 from the prior make 10 %.
  // Without a positive total there is no share, and NaN is shown.
  const double total = ls->data_objective + ls->prior_objective;
  std::string t =
      "<p id=\"prior-share\">The priors' share of the objective at the end: " +
      num(total > 0 ? 100.0 * ls->prior_objective / total : NAN, "%.3g") +
      " % (" + num(ls->prior_objective) + " of " + num(total) +
      ").</p>\n<p>A prior is on ln θ with the width given, for a parameter "
      "whose range lies above zero. A parameter is set by the prior more "
      "than by the data when its standard error relative to its value "
      "exceeds width / √2: then the prior's precision (1 / width²) exceeds "
      "the data's. The centre and value of a well depth d in " +
      unit_label() + ".</p>\n<table id=\"priors\">\n" +
      head({"parameter", "centre", "width", "value", "σ / |value|",
            "set by"}) +
      "<tbody>\n";
  // The names lead, and the other lists are read by the same index. An entry missing from one of
  // them becomes NaN, so a short list shows NaN in its column and is not read past its end.
  for (std::size_t i = 0; i < ls->names.size(); ++i) {
    const double centre =
        i < ls->prior_centres.size() ? ls->prior_centres[i] : NAN;
    const double width = i < ls->prior_widths.size() ? ls->prior_widths[i] : NAN;
    const double value = i < ls->values.size() ? ls->values[i] : NAN;
    const double se =
        i < ls->standard_errors.size() ? ls->standard_errors[i] : NAN;
    const double relative = se / std::fabs(value);
    // The relative error approximates the error of ln θ, where precisions add: the data's is
    // 1/relative² − 1/width². The prior's 1/width² is the larger one when relative exceeds
    // width/√2. For width 0.5 the limit is 0.354; a relative error of 0.4 gives 6.25 in total, 4
    // from the prior and 2.25 from the data, so the prior sets the value.
    const bool by_prior = relative > width / std::sqrt(2.0);
    // A well depth is an energy; r and a are not.
    const bool energy = ls->names[i].ends_with(" d");
    // A NaN relative error fails the comparison above, so the row stays unmarked, and its last
    // cell says unknown instead of crediting the data.
    t += "<tr" + std::string(by_prior ? " class=\"by-prior\"" : "") + ">" +
         td(ls->names[i], false) + (energy ? energy_cell(centre) : td(num(centre))) +
         td(num(width)) + (energy ? energy_cell(value) : td(num(value))) +
         td(num(relative, "%.3g")) +
         td(std::isfinite(relative) ? (by_prior ? "the prior" : "the data")
                                    : "unknown",
            false) +
         "</tr>\n";
  }
  t += "</tbody></table>\n";
  return section("priors", "Priors", t);
}

std::string correlations_section(const Record& rec) {
  const auto* ls = std::get_if<LeastSquaresDetails>(&rec.fit.details);
  // The matrix is stored flat, row by row, and read below as i * n + j. Any size other than n²
  // would make that index run past the end or mix rows, so such a record gets no table.
  if (ls == nullptr || ls->names.empty() ||
      ls->correlations.size() != ls->names.size() * ls->names.size()) {
    return "";
  }
  const std::size_t n = ls->names.size();
  std::string t = "<p>Correlations of the fitted parameters (from the "
                  "least-squares covariance): red positive, blue negative, "
                  "the stronger the darker.</p>\n<table class=\"heat\" "
                  "id=\"correlations\">\n<thead><tr><th></th>";
  for (const std::string& name : ls->names) {
    t += "<th>" + markup_text(name) + "</th>";
  }
  t += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < n; ++i) {
    t += "<tr><th>" + markup_text(ls->names[i]) + "</th>";
    for (std::size_t j = 0; j < n; ++j) {
      const double c = ls->correlations[i * n + j];
      // Clamped to 1, because rounding can push a correlation slightly beyond it and the fade
      // would then turn negative. A value that is not finite counts as 0 and gives a white cell.
      const double a = std::isfinite(c) ? std::min(1.0, std::fabs(c)) : 0.0;
      const int fade = static_cast<int>(std::lround(255 * (1 - a)));
      char colour[32];
      // The fade fills the two channels other than the sign's own: 0.5 gives 128 and #ff8080, −0.2
      // gives 204 and #ccccff, −1 gives 0 and #0000ff.
      std::snprintf(colour, sizeof colour, c >= 0 ? "#ff%02x%02x" : "#%02x%02xff",
                    fade, fade);
      // data-value carries 17 digits, enough to read back the very double, while the cell shows
      // two decimals.
      t += std::string("<td style=\"background:") + colour +
           "\" data-value=\"" + num(c, "%.17g") + "\">" +
           markup_text(num(c, "%.2f")) + "</td>";
    }
    t += "</tr>\n";
  }
  t += "</tbody></table>\n";
  return section("correlations", "Correlations", t);
}

std::string interval_advice(const Record& rec) {
  const auto* ls = std::get_if<LeastSquaresDetails>(&rec.fit.details);
  if (ls == nullptr) return "";
  // An interrupted bootstrap is treated like none, so the text never recommends an interval the
  // run did not finish.
  return std::string("<p id=\"which-interval\">Which interval to trust: ") +
         (rec.bootstrap.samples > 0 && !rec.bootstrap.interrupted
              ? "the bootstrap interval. σ assumes a model linear near the "
                "solution and independent residuals; the points of one "
                "curve are not independent, and the bootstrap, which draws "
                "whole curves again and refits, keeps that and the model's "
                "curvature. With few resamples (" +
                    std::to_string(rec.bootstrap.samples) +
                    ") its ends are rough; σ then gives the scale."
              : "σ alone is shown; it assumes a model linear near the "
                "solution and independent residuals, which the points of "
                "one curve are not, so it is likely too narrow. Run "
                "--bootstrap N for intervals that draw whole curves.") +
         "</p>\n";
}

}  // namespace tarnel
