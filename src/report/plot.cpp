/*
 * Turns one PlotData into SVG text: a parity plot with residuals, then the convergence of a fit
 * and small panels of energy curves when the data hold them. An Axis maps data values to pixels,
 * and the draw_* functions append elements to an Svg, whose element() wraps the collected body at
 * the end. The drawing functions work downwards from a given `top`, so plot_svg stacks them by
 * passing one part's bottom on as the next part's top. The picture's height is fixed before
 * anything is drawn, so the height constants and functions must agree with what the drawing
 * functions return. The other public functions give single parts, drawn from zero.
 */
#include "report/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/number_format.h"
#include "core/utf8_text.h"
#include "fitting/error_figures.h"

namespace tarnel {

namespace {

// Six significant digits suit pixel positions and labels; the data-* attributes that carry
// energies use format_number17 instead. The longest result, such as -1.23457e-308, fits the buffer
// easily.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}


// An axis: data range to pixel range, with ticks at 1, 2 or 5 times a
// power of ten (or at whole decades on a logarithmic axis).
struct Axis {
  // On a logarithmic axis lo and hi are exponents of ten, not data values: 0.001 to 10 is stored
  // as -3 and 1. The ticks are data values on both kinds of axis.
  double lo = 0, hi = 1;
  double p0 = 0, p1 = 1;  // pixels of lo and hi
  bool log = false;
  std::vector<double> ticks;

  // Maps a data value to a pixel. Nothing is clamped, so a value outside lo..hi lands outside the
  // panel, and a logarithmic axis needs v > 0. Vertical axes are built with p0 at the bottom and
  // p1 at the top, because SVG's y grows downwards.
  double operator()(double v) const {
    const double t =
        log ? (std::log10(v) - lo) / (hi - lo)
            : (v / 2 - lo / 2) / (hi / 2 - lo / 2);  // halves: no overflow
    return p0 + t * (p1 - p0);
  }
};

Axis linear_axis(double lo, double hi, double p0, double p1, double ticks = 6) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  // A range too narrow for its doubles to hold six ticks (equal values, or
  // values apart in the last bits) is widened around them.
  const double size = std::max(std::fabs(lo), std::fabs(hi));
  // Without the widening, equal values would make raw zero and its logarithm infinite. Two values
  // of 5 get a pad of 0.5 and become 4.5 to 5.5; two zeros become -1 to 1.
  if (!(hi - lo > size * 1e-9)) {
    const double pad = size == 0 ? 1.0 : size * 0.1;
    lo -= pad;
    hi += pad;
  }
  const double raw =
      hi / ticks - lo / ticks;  // no overflow at the largest doubles
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  // Takes the first round step not below raw, so the intervals do not outnumber `ticks` before the
  // ends are rounded out. The factor 10 serves a raw above five times mag: 7 gives a step of 10.
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    if (f * mag >= raw) {
      step = f * mag;
      break;
    }
  }
  Axis a;
  a.lo = std::floor(lo / step) * step;
  a.hi = std::ceil(hi / step) * step;
  if (!std::isfinite(a.lo)) a.lo = lo;  // rounding out passed the doubles
  if (!std::isfinite(a.hi)) a.hi = hi;
  a.p0 = p0;
  a.p1 = p1;
  // Ticks by index, so that every one is a step further and their number is
  // bounded whatever the rounding.
  const double span = std::floor(a.hi / step - a.lo / step + 0.5);
  // The clamp comes before the cast because converting a double beyond int's range is undefined.
  // It also limits an axis to 21 ticks.
  const int count =
      std::isfinite(span) ? static_cast<int>(std::clamp(span, 0.0, 20.0)) : 0;
  for (int i = 0; i <= count; ++i) {
    const double t = a.lo + i * step;
    if (!std::isfinite(t)) break;
    // A tick that misses zero by a rounding error is set to exactly 0, or its label would show a
    // tiny number in exponent form.
    a.ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return a;
}

// Needs lo and hi above zero. The ends are rounded out to whole decades: 0.003 to 2 gives
// exponents -3 to 1, with ticks from 0.001 to 10.
Axis log_axis(double lo, double hi, double p0, double p1) {
  Axis a;
  a.log = true;
  a.lo = std::floor(std::log10(lo));
  a.hi = std::ceil(std::log10(hi));
  // Both ends fall on the same exponent when lo and hi are the same power of ten. One more decade
  // keeps the divisor in Axis::operator() from being zero.
  if (a.hi <= a.lo) a.hi = a.lo + 1;
  a.p0 = p0;
  a.p1 = p1;
  const int decades = static_cast<int>(a.hi - a.lo);
  // Beyond eight decades some ticks are left out, the stride being decades / 8 rounded up: 12
  // decades give (12 + 7) / 8 = 2, a tick at every second one.
  const int every = decades > 8 ? (decades + 7) / 8 : 1;
  for (int e = static_cast<int>(a.lo); e <= static_cast<int>(a.hi);
       e += every) {
    a.ticks.push_back(std::pow(10.0, e));
  }
  return a;
}

// In pixels, with y at the top edge. Tick labels, axis titles and the heading are placed outside
// this area, so whoever lays out panels must leave margins for them.
struct Panel {
  double x, y, w, h;  // plotting area
};

// Collects elements in the order they are added, which is also the painting order: later ones
// cover earlier ones, so legends and their white boxes are added after the points they may
// overlap.
class Svg {
 public:
  Svg(double w, double h) : w_(w), h_(h) {}
  // Takes markup as it is. Callers that build an element with a name in it pass the name through
  // markup_text first.
  void add(const std::string& s) { body_ += s + "\n"; }
  // Escapes `s` itself, so callers pass plain text; escaping beforehand would show the entities.
  // `extra` is copied verbatim into the tag and must start with a space to stand apart from the
  // font-size attribute.
  void text(double x, double y, const std::string& s,
            const char* anchor = "middle", int size = 12,
            const std::string& extra = "") {
    add("<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" +
        anchor + "\" font-size=\"" + std::to_string(size) + "\"" + extra + ">" +
        markup_text(s) + "</text>");
  }
  void line(double x1, double y1, double x2, double y2,
            const std::string& style) {
    add("<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) +
        "\" y2=\"" + num(y2) + "\" " + style + "/>");
  }
  void rect(double x, double y, double w, double h, const std::string& style) {
    add("<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
        "\" height=\"" + num(h) + "\" " + style + "/>");
  }
  // The <svg> element; a file adds the XML declaration.
  std::string element(const std::string& id = "") const {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"" +
           (id.empty() ? std::string() : " id=\"" + id + "\"") + " width=\"" +
           num(w_) + "\" height=\"" + num(h_) + "\" viewBox=\"0 0 " + num(w_) +
           " " + num(h_) +
           "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
           body_ + "</svg>\n";
  }

 private:
  double w_, h_;
  std::string body_;
};

// Draws the box, ticks, grid and tick labels without titles, which is all the small curve panels
// have room for; frame() adds the titles for the large ones. Grid lines come before the data
// because callers draw their points afterwards.
void axes(Svg& svg, const Panel& p, const Axis& x, const Axis& y,
          const char* grid, int size) {
  svg.rect(p.x, p.y, p.w, p.h, "fill=\"none\" stroke=\"#444\"");
  for (double t : x.ticks) {
    const double px = x(t);
    svg.line(px, p.y + p.h, px, p.y + p.h + 4, "stroke=\"#444\"");
    svg.line(px, p.y, px, p.y + p.h, std::string("stroke=\"") + grid + "\"");
    // The tick is turned back into its exponent for the label, 0.001 becoming "1e-3"; num's six
    // digits hide the rounding error of the logarithm.
    svg.text(px, p.y + p.h + 6 + size,
             x.log ? "1e" + num(std::log10(t)) : num(t), "middle", size);
  }
  for (double t : y.ticks) {
    const double py = y(t);
    svg.line(p.x - 4, py, p.x, py, "stroke=\"#444\"");
    svg.line(p.x, py, p.x + p.w, py, std::string("stroke=\"") + grid + "\"");
    // A text's y is its baseline, so a third of the font size is added to centre the label roughly
    // on its tick.
    svg.text(p.x - 7, py + size / 3.0,
             y.log ? "1e" + num(std::log10(t)) : num(t), "end", size);
  }
}

void frame(Svg& svg, const Panel& p, const Axis& x, const Axis& y,
           const std::string& xlabel, const std::string& ylabel,
           const std::string& title) {
  axes(svg, p, x, y, "#eee", 12);
  svg.text(p.x + p.w / 2, p.y + p.h + 38, xlabel, "middle", 13);
  // The rotation turns about the text's own anchor point, so the position given to text() and the
  // centre in the transform have to be changed together.
  svg.text(p.x - 58, p.y + p.h / 2, ylabel, "middle", 13,
           " transform=\"rotate(-90 " + num(p.x - 58) + " " +
               num(p.y + p.h / 2) + ")\"");
  svg.text(p.x + p.w / 2, p.y - 10, title, "middle", 14,
           " font-weight=\"bold\"");
}

bool finite(double v) { return std::isfinite(v); }

// The smallest and largest finite value of both vectors, over the indices first to last, `last`
// included; the default takes the vectors whole. Indices past a vector's end are skipped, and with
// no finite value at all the result is 0 to 1, so that an axis can still be built.
std::pair<double, double> range(const std::vector<double>& a,
                                const std::vector<double>& b,
                                std::size_t first = 0,
                                std::size_t last = SIZE_MAX) {
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* v : {&a, &b}) {
    for (std::size_t k = first; k < v->size() && k <= last; ++k) {
      const double x = (*v)[k];
      if (finite(x)) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  }
  if (!(lo <= hi)) return {0, 1};
  return {lo, hi};
}

// The more points, the fainter each, so that where they pile up the pile
// shows: full strength up to 500 points, about a tenth at 20,000.
double density(std::size_t n) {
  // At 2,000 points this is sqrt(500 / 2000) = 0.5.
  return n <= 500 ? 1.0 : std::sqrt(500.0 / static_cast<double>(n));
}

// Multiplies the crowding fade by a shade for the point's weight, with a floor that keeps even a
// faint point visible. A weight of 0.5 among at most 500 points gives 0.15 + 0.85 * 0.5 = 0.575; a
// weight that is not finite is drawn like weight 0. When weights are given, there must be one for
// every point drawn.
double opacity(const PlotData& d, std::size_t k) {
  const double fade = density(d.reference.size());
  if (d.weight.empty()) return std::max(0.8 * fade, 0.08);
  const double w = d.weight[k];
  const double shade = finite(w) ? 0.15 + 0.85 * std::clamp(w, 0.0, 1.0) : 0.15;
  return std::max(shade * fade, 0.04);
}

// Dots shrink in dense clouds.
const char* radius(std::size_t n) { return n <= 2000 ? "3" : "2"; }

// One colour per data set, in turn.
const char* set_colour(int set) {
  static const char* const colours[] = {
      "#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
      "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#d62728"};
  // The eleventh set gets the first colour again. The cast to an unsigned type keeps the index
  // within the table.
  return colours[static_cast<std::size_t>(set) % 10];
}

constexpr const char* kReferenceColour = "#1f77b4";
constexpr const char* kModelColour = "#d62728";

// Whether point k belongs to a validation set, which draw_parity leaves out of its error figures
// and point_paint draws hollow. A point without a set, or one whose set has no flag, counts as
// fitted.
bool judged_only(const PlotData& d, std::size_t k) {
  if (k >= d.set.size()) return false;
  const std::size_t s = static_cast<std::size_t>(d.set[k]);
  return s < d.set_validates.size() && d.set_validates[s];
}

// The fill of point k: its set's colour, hollow for a validation set.
std::string point_paint(const PlotData& d, std::size_t k) {
  // Without data sets every point takes the first colour of the set palette.
  if (k >= d.set.size()) return "fill=\"#1f77b4\"";
  const std::string colour = set_colour(d.set[k]);
  if (judged_only(d, k)) {
    return "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1\"";
  }
  return "fill=\"" + colour + "\"";
}

std::string tooltip(const PlotData& d, std::size_t k) {
  // An unnamed point gets no title element, so nothing pops up over it.
  if (k >= d.names.size()) return "";
  return "<title>" + markup_text(d.names[k]) + "</title>";
}

// At most `most` characters (code points) of `s`, an ellipsis marking a cut.
std::string shortened(const std::string& s, std::size_t most) {
  std::string out;
  std::size_t count = 0;
  bool cut = false;
  for_each_utf8(utf8_printable(s), [&](long, std::string_view bytes) {
    // Counting continues past the limit just to learn that something was cut. The ellipsis comes
    // on top, so a cut text has most + 1 characters.
    if (count++ < most) {
      out += bytes;
    } else {
      cut = true;
    }
  });
  return cut ? out + "\u2026" : out;
}

constexpr double kWidth = 1100;

// A label as one term of a difference.
std::string grouped(const std::string& label) {
  // Brackets keep the minus sign in the residual's title from seeming to apply to the first word
  // alone: "a + b" becomes "(a + b)", while "a" stays as it is.
  return label.find(' ') == std::string::npos ? label : "(" + label + ")";
}

// The parity plot and the residuals, from `top`; returns the bottom.
double draw_parity(Svg& svg, const PlotData& d, double top) {
  const std::size_t n = std::min(d.reference.size(), d.model.size());
  // Statistics for the legend, over the fitted points.
  const ErrorFigures e = error_figures(
      n, [&](std::size_t k) { return !judged_only(d, k); },
      [&](std::size_t k) { return d.model[k] - d.reference[k]; });
  const double rmse = e.rmse;
  const double mae = e.mae;

  // One scale for both axes.
  const Panel pp{90, top + 30, 400, 400};
  // The range covers reference and model together, which gives both axes the same ends and ticks
  // and makes the identity line the panel's diagonal.
  const auto [lo, hi] = range(d.reference, d.model);
  const Axis sx = linear_axis(lo, hi, pp.x, pp.x + pp.w);
  const Axis sy = linear_axis(lo, hi, pp.y + pp.h, pp.y);
  frame(svg, pp, sx, sy, d.reference_label + " (kJ/mol)",
        d.model_label + " (kJ/mol)",
        d.model_label + " against " + d.reference_label);
  svg.line(sx(sx.lo), sy(sx.lo), sx(sx.hi), sy(sx.hi),
           "stroke=\"#888\" stroke-dasharray=\"6 4\" class=\"identity\"");
  svg.add("<g class=\"parity\">");
  for (std::size_t k = 0; k < n; ++k) {
    // A point with a value that is not finite has no place on the axes; it is left out here, yet
    // the others keep their numbers because data-point comes from k.
    if (!finite(d.reference[k]) || !finite(d.model[k])) continue;
    svg.add("<circle class=\"point\" cx=\"" + num(sx(d.reference[k])) +
            "\" cy=\"" + num(sy(d.model[k])) + "\" r=\"" + radius(n) + "\" " +
            point_paint(d, k) + " fill-opacity=\"" + num(opacity(d, k)) +
            "\" data-point=\"" + std::to_string(k + 1) +
            "\" data-reference=\"" + format_number17(d.reference[k]) +
            "\" data-model=\"" + format_number17(d.model[k]) + "\">" +
            tooltip(d, k) + "</circle>");
  }
  svg.add("</g>");
  svg.rect(pp.x + 10, pp.y + 10, 210, d.weight.empty() ? 62 : 80,
           "fill=\"white\" stroke=\"#bbb\"");
  const std::string over = d.set_names.empty() ? "" : " (training)";
  svg.text(pp.x + 20, pp.y + 30, "RMSE = " + num(rmse) + " kJ/mol" + over,
           "start");
  svg.text(pp.x + 20, pp.y + 48, "MAE = " + num(mae) + " kJ/mol" + over,
           "start");
  svg.text(pp.x + 20, pp.y + 66, "dashed: model = reference", "start", 11);
  if (!d.weight.empty())
    svg.text(pp.x + 20, pp.y + 82, "shade: weight of the point", "start", 11);
  if (!d.set_names.empty()) {
    // The legend of the sets, in the parity panel's lower right corner.
    const double rows = static_cast<double>(d.set_names.size());
    // Measured up from the panel's bottom, 18 pixels a row, so the box grows upwards with more
    // sets and its lower edge stays 10 pixels above the panel's.
    const double legend = pp.y + pp.h - 14 - 18 * rows;
    svg.add("<g class=\"sets\">");
    svg.rect(pp.x + pp.w - 200, legend - 8, 190, 18 * rows + 12,
             "fill=\"white\" stroke=\"#bbb\"");
    for (std::size_t s = 0; s < d.set_names.size(); ++s) {
      const bool hollow = s < d.set_validates.size() && d.set_validates[s];
      const std::string colour = set_colour(static_cast<int>(s));
      const double y = legend + 18 * static_cast<double>(s) + 6;
      svg.add("<circle cx=\"" + num(pp.x + pp.w - 188) + "\" cy=\"" + num(y) +
              "\" r=\"4\" " +
              (hollow ? "fill=\"none\" stroke=\"" + colour + "\""
                      : "fill=\"" + colour + "\"") +
              "/>");
      svg.text(pp.x + pp.w - 178, y + 4,
               d.set_names[s] + (hollow ? " (validation)" : ""), "start", 11);
    }
    svg.add("</g>");
  }

  std::vector<double> residual(n);
  for (std::size_t k = 0; k < n; ++k) residual[k] = d.model[k] - d.reference[k];
  const Panel rp{620, top + 30, 440, 400};
  const auto [xlo, xhi] = range(d.reference, d.reference);
  // Zero is put into the range so that the dashed zero line always lies inside the panel, even
  // when all residuals have one sign.
  const auto [ylo, yhi] = range(residual, {0.0});
  const Axis x = linear_axis(xlo, xhi, rp.x, rp.x + rp.w);
  const Axis y = linear_axis(ylo, yhi, rp.y + rp.h, rp.y);
  frame(
      svg, rp, x, y, d.reference_label + " (kJ/mol)", "residual (kJ/mol)",
      "residual = " + d.model_label + " \u2212 " + grouped(d.reference_label));
  svg.line(rp.x, y(0), rp.x + rp.w, y(0),
           "stroke=\"#888\" stroke-dasharray=\"6 4\"");
  svg.add("<g class=\"residuals\">");
  for (std::size_t k = 0; k < n; ++k) {
    // The residual is checked as well as the reference, since a model value that is not finite
    // shows up here only through the difference.
    if (!finite(residual[k]) || !finite(d.reference[k])) continue;
    svg.add("<circle class=\"residual\" cx=\"" + num(x(d.reference[k])) +
            "\" cy=\"" + num(y(residual[k])) + "\" r=\"" + radius(n) + "\" " +
            point_paint(d, k) + " fill-opacity=\"" + num(opacity(d, k)) +
            "\">" + tooltip(d, k) + "</circle>");
  }
  svg.add("</g>");
  // 30 above the panel, 400 of panel and 50 below make 480, which kParityHeight must equal.
  return pp.y + pp.h + 50;
}

// The convergence of a fit, from `top`; returns the bottom.
double draw_convergence(Svg& svg, const PlotData& d, double top) {
  const Panel cp{90, top + 30, 970, 260};
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* v : {&d.norm, &d.objective}) {
    for (double x : *v) {
      // Zero and negative values have no logarithm, so they count neither for the range here nor
      // for the lines below.
      if (finite(x) && x > 0) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  }
  if (!(lo <= hi)) lo = 1e-3, hi = 1;
  const double passes = static_cast<double>(d.norm.size());
  // The first pass is drawn at x = 0, so n passes end at n - 1. At least 1 is used, which gives a
  // fit of a single pass an axis of some length.
  const Axis x = linear_axis(0, std::max(passes - 1, 1.0), cp.x, cp.x + cp.w);
  const Axis y = log_axis(lo, hi, cp.y + cp.h, cp.y);
  frame(svg, cp, x, y, d.steps, "value (log scale)", "convergence of the fit");
  // The check also protects the loop, which would not end with a stride of zero. With growth_every
  // 50 and 120 passes, lines stand at 50 and 100.
  if (d.growth_every > 0) {
    svg.add("<g class=\"step-growths\">");
    for (int u = d.growth_every; u < static_cast<int>(passes);
         u += d.growth_every) {
      svg.line(x(u), cp.y, x(u), cp.y + cp.h,
               "stroke=\"#2ca02c\" stroke-dasharray=\"3 3\"");
    }
    svg.add("</g>");
  }
  for (int series = 0; series < 2; ++series) {
    const std::vector<double>& v = series == 0 ? d.norm : d.objective;
    const char* colour = series == 0 ? "#9467bd" : "#ff7f0e";
    std::string points;
    for (std::size_t k = 0; k < v.size(); ++k) {
      // A skipped value leaves no gap: the polyline joins its neighbours directly.
      if (finite(v[k]) && v[k] > 0)
        points += num(x(static_cast<double>(k))) + "," + num(y(v[k])) + " ";
    }
    svg.add(std::string("<polyline class=\"") +
            (series == 0 ? "norm" : "objective") +
            "\" fill=\"none\" stroke=\"" + colour +
            "\" stroke-width=\"1.5\" points=\"" + points + "\"/>");
  }
  const bool growths = d.growth_every > 0;
  const double lx = cp.x + cp.w - 360, ly = cp.y + 18;
  svg.rect(lx - 10, ly - 12, 360, growths ? 62 : 44,
           "fill=\"white\" stroke=\"#bbb\"");
  svg.line(lx, ly, lx + 25, ly, "stroke=\"#9467bd\" stroke-width=\"2\"");
  svg.text(lx + 30, ly + 4, d.norm_label, "start");
  svg.line(lx, ly + 18, lx + 25, ly + 18,
           "stroke=\"#ff7f0e\" stroke-width=\"2\"");
  svg.text(lx + 30, ly + 22, "weighted objective (kJ/mol)^2", "start");
  if (growths) {
    svg.line(lx, ly + 36, lx + 25, ly + 36,
             "stroke=\"#2ca02c\" stroke-dasharray=\"3 3\"");
    svg.text(lx + 30, ly + 40,
             "step length \u00d7 1.5 every " + std::to_string(d.growth_every) +
                 " updates",
             "start");
  }
  // 30 + 260 + 50 = 340, the value of kConvergenceHeight.
  return cp.y + cp.h + 50;
}

constexpr int kPanelColumns = 5;
// Five cells of 212 make 1060, which with the margin of 20 on either side fills kWidth. Changing
// the columns or the cell width means changing the other too.
constexpr double kCellWidth = 212, kCellHeight = 178;

std::size_t panels_drawn(const PlotData& d) {
  return std::min(d.curves.size(), kMostCurvePanels);
}

// The key and heading take 60 pixels, then come the rows, rounded up: 11 panels need (11 + 4) / 5
// = 3 rows and 60 + 3 * 178 = 594 pixels. draw_curve_panels places its cells by the same numbers.
double panels_height(const PlotData& d) {
  const std::size_t rows =
      (panels_drawn(d) + kPanelColumns - 1) / kPanelColumns;
  return 60 + kCellHeight * static_cast<double>(rows);
}

// Nothing here sorts the curves: the first ones in d.curves are drawn, so "the worst first" holds
// only if they arrive in that order.
std::string curve_heading(const PlotData& d) {
  std::string s = std::to_string(d.curves.size()) +
                  (d.curves.size() == 1 ? " curve" : " curves");
  if (d.curves.size() > panels_drawn(d)) {
    s = "the " + std::to_string(panels_drawn(d)) + " worst of " + s;
  }
  s += ", the worst first";
  if (d.lone_points > 0) {
    s += "; " + std::to_string(d.lone_points) +
         (d.lone_points == 1 ? " point" : " points") + " on no curve";
  }
  return "energies along " + s;
}

// One small panel per curve, from `top`; returns the bottom.
// A panel's energy range: the reference's, widened to the model's as far
// as one reference span beyond it each way, so that a model far off (a
// wall that rises out of sight) does not flatten the reference.
std::pair<double, double> panel_range(const PlotData& d, std::size_t first,
                                      std::size_t last) {
  const auto [rlo, rhi] = range(d.reference, d.reference, first, last);
  const auto [mlo, mhi] = range(d.model, d.model, first, last);
  const double span = rhi - rlo;
  // One point or equal energies give no span to measure the model against, so the plain range of
  // both is used.
  if (!(span > 0) || !std::isfinite(span)) {
    return range(d.reference, d.model, first, last);
  }
  // With a reference from -5 to 3 the span is 8. A model from -6 to 400 then gives -6 to 11: its
  // low end is near enough to be shown whole, its high end is cut at 3 + 8.
  return {std::min(rlo, std::max(mlo, rlo - span)),
          std::max(rhi, std::min(mhi, rhi + span))};
}

// The model's line of a panel clipped to its y axis: the pieces inside
// (as polyline points) and each place where the line crosses the axis'
// top (side +1) or bottom (-1).
struct ClippedLine {
  std::vector<std::string> pieces;
  std::vector<std::pair<double, int>> crossings;  // x in pixels, side
};

// Walks the segments between neighbouring points, keeping the part of each that lies within the
// axis. On an axis from 0 to 10, a segment from (3, 20) to (4, 0) has tl = 1 and th = 0.5, so it
// enters at x = 3.5 with a crossing at the top, and a new piece runs from (3.5, 10) to (4, 0). The
// inputs must be finite and of equal length.
ClippedLine clip_to_axis(const std::vector<double>& xs,
                         const std::vector<double>& ys, const Axis& x,
                         const Axis& y) {
  ClippedLine out;
  const double lo = y.lo, hi = y.hi;
  std::string piece;
  auto at = [&](double x0, double y0) {
    return num(x(x0)) + "," + num(y(y0)) + " ";
  };
  auto close = [&] {
    if (!piece.empty()) out.pieces.push_back(std::move(piece));
    // A string that was moved from has unspecified contents, so it is emptied explicitly; later
    // steps rely on piece.empty().
    piece.clear();
  };
  auto inside = [&](double v) { return v >= lo && v <= hi; };
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (k == 0) {
      if (inside(ys[0])) piece = at(xs[0], ys[0]);
      continue;
    }
    const double xa = xs[k - 1], ya = ys[k - 1], xb = xs[k], yb = ys[k];
    // The part of the segment inside lo <= y <= hi, as t from a to b.
    double t0 = 0, t1 = 1;
    if (ya == yb) {
      // A level segment would divide by zero below. Setting t0 past t1 marks it as wholly outside.
      if (!inside(ya)) t0 = 2;
    } else {
      const double tl = (lo - ya) / (yb - ya), th = (hi - ya) / (yb - ya);
      t0 = std::max(0.0, std::min(tl, th));
      t1 = std::min(1.0, std::max(tl, th));
    }
    // Both ends lie beyond the same bound: from 20 to 15 on an axis ending at 10, t0 is 2 and t1
    // is 1.
    if (t0 > t1) {
      close();
      continue;
    }
    const double x0 = xa + t0 * (xb - xa), x1 = xa + t1 * (xb - xa);
    // Entering, a lay outside; leaving, b does: the bound on their side.
    const double y0 = t0 > 0 ? (ya > hi ? hi : lo) : ya;
    const double y1 = t1 < 1 ? (yb > hi ? hi : lo) : yb;
    if (t0 > 0) {
      close();
      // The comparison is exact because y0 was copied from hi or lo, not computed.
      out.crossings.push_back({x(x0), y0 == hi ? 1 : -1});
      piece = at(x0, y0);
    } else if (piece.empty()) {
      piece = at(x0, y0);
    }
    piece += at(x1, y1);
    // A segment may both enter and leave, as when it drops from above the axis to below it; it
    // then forms a piece of its own with two crossings.
    if (t1 < 1) {
      out.crossings.push_back({x(x1), y1 == hi ? 1 : -1});
      close();
    }
  }
  close();
  return out;
}

// Fills the cells row by row. Panel 7 (counted from 0) is in column 2 of row 1, so its cell starts
// at x = 20 + 2 * 212 = 444 and y = top + 60 + 178.
double draw_curve_panels(Svg& svg, const PlotData& d, double top) {
  svg.text(kWidth / 2, top + 20, curve_heading(d), "middle", 14,
           " font-weight=\"bold\"");
  // The key, once for all panels.
  const double ky = top + 40;
  svg.line(
      330, ky, 355, ky,
      std::string("stroke=\"") + kReferenceColour + "\" stroke-width=\"2\"");
  svg.add(std::string("<circle cx=\"342.5\" cy=\"") + num(ky) +
          "\" r=\"2.5\" fill=\"" + kReferenceColour + "\"/>");
  svg.text(360, ky + 4, d.reference_label, "start");
  svg.line(560, ky, 585, ky,
           std::string("stroke=\"") + kModelColour + "\" stroke-width=\"2\"");
  svg.text(590, ky + 4, d.model_label, "start");
  svg.text(720, ky + 4, "x: centroid separation (\u00c5), y: energy (kJ/mol)",
           "start", 11);
  const std::size_t n = std::min(d.reference.size(), d.model.size());
  svg.add("<g class=\"curves\">");
  for (std::size_t i = 0; i < panels_drawn(d); ++i) {
    const PlotCurve& c = d.curves[i];
    const double cx = 20 + kCellWidth * static_cast<double>(i % kPanelColumns);
    const double cy =
        top + 60 + kCellHeight * static_cast<double>(i / kPanelColumns);
    const Panel p{cx + 48, cy + 34, kCellWidth - 64, kCellHeight - 68};
    // `last` is inclusive, so it is held to the last point that has both energies.
    const std::size_t last = std::min(c.last, n ? n - 1 : 0);
    const auto [xlo, xhi] = range(d.separation, d.separation, c.first, last);
    const auto [ylo, yhi] = panel_range(d, c.first, last);
    const Axis x = linear_axis(xlo, xhi, p.x, p.x + p.w, 3);
    const Axis y = linear_axis(ylo, yhi, p.y + p.h, p.y, 3);
    std::string tip = (c.name.empty() ? "" : c.name + ", ") + "curve " +
                      std::to_string(c.number);
    if (c.last < d.names.size()) {
      tip += ": " + d.names[c.first] + " \u2026 " + d.names[c.last];
    }
    svg.add("<g class=\"curve\" data-curve=\"" + std::to_string(c.number) +
            "\" data-rmse=\"" + format_number17(c.rmse) + "\"><title>" +
            markup_text(tip) + "</title>");
    axes(svg, p, x, y, "#f3f3f3", 9);
    const std::string number = "curve " + std::to_string(c.number);
    svg.text(
        cx + kCellWidth / 2, cy + 12,
        c.name.empty() ? number : shortened(c.name, 20) + " (" + number + ")",
        "middle", 11, " font-weight=\"bold\"");
    // The model's line within the axis, marked where it leaves it.
    std::vector<double> mx, my;
    for (std::size_t k = c.first; k <= last && k < d.model.size(); ++k) {
      if (finite(d.model[k]) && k < d.separation.size() &&
          finite(d.separation[k])) {
        mx.push_back(d.separation[k]);
        my.push_back(d.model[k]);
      }
    }
    // The clipping is done before the caption is written, because the caption says whether the
    // model was clipped.
    const ClippedLine model = clip_to_axis(mx, my, x, y);
    const bool clipped = !model.crossings.empty();
    svg.text(cx + kCellWidth / 2, cy + 25,
             "RMSE " + num(c.rmse) + " kJ/mol" +
                 (c.validates ? " (validation)" : "") +
                 (clipped ? ", model clipped \u25b2" : ""),
             "middle", 10);
    // The reference comes first and the model is painted over it. The reference needs no clipping,
    // since panel_range always covers its finite values; the model's line may fall into several
    // pieces, or none.
    for (int series = 0; series < 2; ++series) {
      const std::vector<double>& v = d.reference;
      std::vector<std::string> lines = model.pieces;
      if (series == 0) {
        std::string points;
        for (std::size_t k = c.first; k <= last && k < v.size(); ++k) {
          if (finite(v[k]) && k < d.separation.size() &&
              finite(d.separation[k]))
            points += num(x(d.separation[k])) + "," + num(y(v[k])) + " ";
        }
        lines = {points};
      }
      const char* colour = series == 0 ? kReferenceColour : kModelColour;
      for (const std::string& points : lines) {
        svg.add(std::string("<polyline class=\"") +
                (series == 0 ? "reference" : "model") +
                "\" fill=\"none\" stroke=\"" + colour +
                "\" stroke-width=\"1.5\"" +
                (c.validates ? " stroke-dasharray=\"4 2\"" : "") +
                " points=\"" + points + "\"/>");
      }
      if (series == 1) {
        // A triangle on the axis' edge, pointing out, where the line
        // crosses it.
        for (const auto& [px, side] : model.crossings) {
          const double edge = side > 0 ? y(y.hi) : y(y.lo);
          // SVG's y grows downwards, so subtracting 7 * side puts the tip above the top edge for
          // side +1 and below the bottom edge for side -1.
          const double point = edge - 7.0 * side;
          svg.add("<polyline class=\"clipped\" fill=\"" +
                  std::string(kModelColour) + "\" stroke=\"none\" points=\"" +
                  num(px - 4) + "," + num(edge) + " " + num(px + 4) + "," +
                  num(edge) + " " + num(px) + "," + num(point) +
                  "\"><title>model beyond the axis</title></polyline>");
        }
      }
      if (series == 0) {
        // The reference points themselves: the model is a line through x.
        for (std::size_t k = c.first; k <= last && k < v.size(); ++k) {
          if (finite(v[k]) && k < d.separation.size() &&
              finite(d.separation[k]))
            svg.add("<circle cx=\"" + num(x(d.separation[k])) + "\" cy=\"" +
                    num(y(v[k])) + "\" r=\"2\" fill=\"" + colour + "\"/>");
        }
      }
    }
    svg.add("</g>");
  }
  svg.add("</g>");
  return top + panels_height(d);
}

// Leaves room for the title's baseline at 28 and, with a subtitle, for a second one at 48.
double title_height(const PlotData& d) { return d.subtitle.empty() ? 44 : 62; }

void draw_title(Svg& svg, const PlotData& d) {
  svg.text(kWidth / 2, 28, d.title, "middle", 16, " font-weight=\"bold\"");
  if (!d.subtitle.empty()) svg.text(kWidth / 2, 48, d.subtitle, "middle", 12);
}

constexpr double kParityHeight = 480, kConvergenceHeight = 340;

}  // namespace

// A non-empty norm marks the data as a fit. The same conditions decide the height and the drawing;
// if they differed, a part would be cut off or leave a blank strip.
std::string plot_svg(const PlotData& d) {
  const bool fit = !d.norm.empty();
  const double height = title_height(d) + kParityHeight +
                        (fit ? kConvergenceHeight : 0) +
                        (d.curves.empty() ? 0 : panels_height(d));
  Svg svg(kWidth, height);
  draw_title(svg, d);
  double top = draw_parity(svg, d, title_height(d));
  if (fit) top = draw_convergence(svg, d, top);
  if (!d.curves.empty()) draw_curve_panels(svg, d, top);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg.element();
}

// Gives a bare element with an id and no XML declaration, which could not stand in the middle of
// another document. The title is left out too.
std::string parity_svg(const PlotData& d) {
  Svg svg(kWidth, kParityHeight);
  draw_parity(svg, d, 0);
  return svg.element("parity-plot");
}

// An empty string means that there is no convergence to show, so callers can test for it.
std::string convergence_svg(const PlotData& d) {
  if (d.norm.empty()) return "";
  Svg svg(kWidth, kConvergenceHeight);
  draw_convergence(svg, d, 0);
  return svg.element("convergence-plot");
}

std::string curve_panels_svg(const PlotData& d) {
  if (d.curves.empty()) return "";
  Svg svg(kWidth, panels_height(d));
  draw_curve_panels(svg, d, 0);
  return svg.element("curve-panels");
}

}  // namespace tarnel
