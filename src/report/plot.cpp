#include "report/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/number_format.h"
#include "core/utf8_text.h"

namespace tarnel {

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// XML text: the markup characters escaped, and what XML cannot hold at
// all (invalid UTF-8, control characters, U+FFFE) replaced.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : utf8_printable(s)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An axis: data range to pixel range, with ticks at 1, 2 or 5 times a
// power of ten (or at whole decades on a logarithmic axis).
struct Axis {
  double lo = 0, hi = 1;
  double p0 = 0, p1 = 1;  // pixels of lo and hi
  bool log = false;
  std::vector<double> ticks;

  double operator()(double v) const {
    const double t =
        log ? (std::log10(v) - lo) / (hi - lo)
            : (v / 2 - lo / 2) / (hi / 2 - lo / 2);  // halves: no overflow
    return p0 + t * (p1 - p0);
  }
};

Axis linear_axis(double lo, double hi, double p0, double p1) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  // A range too narrow for its doubles to hold six ticks (equal values, or
  // values apart in the last bits) is widened around them.
  const double size = std::max(std::fabs(lo), std::fabs(hi));
  if (!(hi - lo > size * 1e-9)) {
    const double pad = size == 0 ? 1.0 : size * 0.1;
    lo -= pad;
    hi += pad;
  }
  const double raw = hi / 6 - lo / 6;  // no overflow at the largest doubles
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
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
  const int count =
      std::isfinite(span) ? static_cast<int>(std::clamp(span, 0.0, 20.0)) : 0;
  for (int i = 0; i <= count; ++i) {
    const double t = a.lo + i * step;
    if (!std::isfinite(t)) break;
    a.ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  }
  return a;
}

Axis log_axis(double lo, double hi, double p0, double p1) {
  Axis a;
  a.log = true;
  a.lo = std::floor(std::log10(lo));
  a.hi = std::ceil(std::log10(hi));
  if (a.hi <= a.lo) a.hi = a.lo + 1;
  a.p0 = p0;
  a.p1 = p1;
  const int decades = static_cast<int>(a.hi - a.lo);
  const int every = decades > 8 ? (decades + 7) / 8 : 1;
  for (int e = static_cast<int>(a.lo); e <= static_cast<int>(a.hi);
       e += every) {
    a.ticks.push_back(std::pow(10.0, e));
  }
  return a;
}

struct Panel {
  double x, y, w, h;  // plotting area
};

class Svg {
 public:
  Svg(double w, double h) : w_(w), h_(h) {}
  void add(const std::string& s) { body_ += s + "\n"; }
  void text(double x, double y, const std::string& s,
            const char* anchor = "middle", int size = 12,
            const std::string& extra = "") {
    add("<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" +
        anchor + "\" font-size=\"" + std::to_string(size) + "\"" + extra + ">" +
        escape(s) + "</text>");
  }
  void line(double x1, double y1, double x2, double y2,
            const std::string& style) {
    add("<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) +
        "\" y2=\"" + num(y2) + "\" " + style + "/>");
  }
  std::string str() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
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

void frame(Svg& svg, const Panel& p, const Axis& x, const Axis& y,
           const std::string& xlabel, const std::string& ylabel,
           const std::string& title) {
  svg.add("<rect x=\"" + num(p.x) + "\" y=\"" + num(p.y) + "\" width=\"" +
          num(p.w) + "\" height=\"" + num(p.h) +
          "\" fill=\"none\" stroke=\"#444\"/>");
  for (double t : x.ticks) {
    const double px = x(t);
    svg.line(px, p.y + p.h, px, p.y + p.h + 5, "stroke=\"#444\"");
    svg.line(px, p.y, px, p.y + p.h, "stroke=\"#eee\"");
    svg.text(px, p.y + p.h + 18, x.log ? "1e" + num(std::log10(t)) : num(t));
  }
  for (double t : y.ticks) {
    const double py = y(t);
    svg.line(p.x - 5, py, p.x, py, "stroke=\"#444\"");
    svg.line(p.x, py, p.x + p.w, py, "stroke=\"#eee\"");
    svg.text(p.x - 8, py + 4, y.log ? "1e" + num(std::log10(t)) : num(t),
             "end");
  }
  svg.text(p.x + p.w / 2, p.y + p.h + 38, xlabel, "middle", 13);
  svg.text(p.x - 58, p.y + p.h / 2, ylabel, "middle", 13,
           " transform=\"rotate(-90 " + num(p.x - 58) + " " +
               num(p.y + p.h / 2) + ")\"");
  svg.text(p.x + p.w / 2, p.y - 10, title, "middle", 14,
           " font-weight=\"bold\"");
}

bool finite(double v) { return std::isfinite(v); }

std::pair<double, double> range(const std::vector<double>& a,
                                const std::vector<double>& b) {
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* v : {&a, &b}) {
    for (double x : *v) {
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
  return n <= 500 ? 1.0 : std::sqrt(500.0 / static_cast<double>(n));
}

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
  return colours[static_cast<std::size_t>(set) % 10];
}

bool judged_only(const PlotData& d, std::size_t k) {
  if (k >= d.set.size()) return false;
  const std::size_t s = static_cast<std::size_t>(d.set[k]);
  return s < d.set_validates.size() && d.set_validates[s];
}

// The fill of point k: its set's colour, hollow for a validation set.
std::string point_paint(const PlotData& d, std::size_t k) {
  if (k >= d.set.size()) return "fill=\"#1f77b4\"";
  const std::string colour = set_colour(d.set[k]);
  if (judged_only(d, k)) {
    return "fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1\"";
  }
  return "fill=\"" + colour + "\"";
}

std::string tooltip(const PlotData& d, std::size_t k) {
  if (k >= d.names.size()) return "";
  return "<title>" + escape(d.names[k]) + "</title>";
}

}  // namespace

std::string plot_svg(const PlotData& d) {
  const std::size_t n = std::min(d.reference.size(), d.model.size());
  const bool fit = !d.norm.empty();
  const double width = 1100, height = fit ? 940 : 560;
  Svg svg(width, height);
  svg.text(width / 2, 28, d.title, "middle", 16, " font-weight=\"bold\"");

  // Statistics for the legend.
  double sq = 0, ab = 0;
  std::size_t used = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = d.model[k] - d.reference[k];
    if (!finite(r) || judged_only(d, k)) continue;
    sq += r * r;
    ab += std::fabs(r);
    ++used;
  }
  const double rmse = used ? std::sqrt(sq / static_cast<double>(used)) : NAN;
  const double mae = used ? ab / static_cast<double>(used) : NAN;

  // Parity plot, one scale for both axes.
  const Panel pp{90, 80, 400, 400};
  const auto [lo, hi] = range(d.reference, d.model);
  const Axis px = linear_axis(lo, hi, pp.x, pp.x + pp.w);
  const Axis py = linear_axis(lo, hi, pp.y + pp.h, pp.y);
  const Axis& sx = px;
  const Axis& sy = py;  // the same range as px, so y = x is the diagonal
  const std::string reference =
      d.coulomb ? "reference \u2212 Coulomb" : "reference energy";
  frame(svg, pp, sx, sy, reference + " (kJ/mol)", "model energy (kJ/mol)",
        "model against reference");
  svg.line(sx(sx.lo), sy(sx.lo), sx(sx.hi), sy(sx.hi),
           "stroke=\"#888\" stroke-dasharray=\"6 4\" class=\"identity\"");
  svg.add("<g class=\"parity\">");
  for (std::size_t k = 0; k < n; ++k) {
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
  svg.add("<rect x=\"" + num(pp.x + 10) + "\" y=\"" + num(pp.y + 10) +
          "\" width=\"190\" height=\"" + (d.weight.empty() ? "62" : "80") +
          "\" fill=\"white\" stroke=\"#bbb\"/>");
  svg.text(pp.x + 20, pp.y + 30, "RMSE = " + num(rmse) + " kJ/mol", "start");
  svg.text(pp.x + 20, pp.y + 48, "MAE = " + num(mae) + " kJ/mol", "start");
  svg.text(pp.x + 20, pp.y + 66, "dashed: model = reference", "start", 11);
  if (!d.weight.empty())
    svg.text(pp.x + 20, pp.y + 82, "shade: weight of the point", "start", 11);
  if (!d.set_names.empty()) {
    // The legend of the sets, in the parity panel's lower right corner.
    const double rows = static_cast<double>(d.set_names.size());
    const double top = pp.y + pp.h - 14 - 18 * rows;
    svg.add("<g class=\"sets\">");
    svg.add("<rect x=\"" + num(pp.x + pp.w - 200) + "\" y=\"" + num(top - 8) +
            "\" width=\"190\" height=\"" + num(18 * rows + 12) +
            "\" fill=\"white\" stroke=\"#bbb\"/>");
    for (std::size_t s = 0; s < d.set_names.size(); ++s) {
      const bool hollow = s < d.set_validates.size() && d.set_validates[s];
      const std::string colour = set_colour(static_cast<int>(s));
      const double y = top + 18 * static_cast<double>(s) + 6;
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

  // Curves when the points form them, else residuals.
  std::size_t curves = n ? 1 : 0;
  for (std::size_t k = 1; k < n && k < d.curve.size(); ++k)
    curves += d.curve[k] != d.curve[k - 1];
  const bool along_curves = d.curve.size() >= n && d.separation.size() >= n &&
                            n >= 4 && curves * 2 <= n;
  const Panel rp{600, 80, 460, 400};
  if (along_curves) {
    const auto [xlo, xhi] = range(d.separation, d.separation);
    const Axis x = linear_axis(xlo, xhi, rp.x, rp.x + rp.w);
    const auto [clo, chi] = range(d.reference, d.model);
    const Axis y = linear_axis(clo, chi, rp.y + rp.h, rp.y);
    frame(svg, rp, x, y, "centroid separation (\u00c5)",
          d.coulomb ? "reference \u2212 Coulomb, model (kJ/mol)"
                    : "energy (kJ/mol)",
          "energies along " + std::to_string(curves) + " curves");
    // One group per curve, its tooltip the names of its ends.
    svg.add("<g class=\"curves\">");
    for (std::size_t first = 0, id = 1; first < n; ++id) {
      std::size_t last = first;
      while (last + 1 < n && d.curve[last + 1] == d.curve[first]) ++last;
      std::string title;
      if (last < d.names.size()) {
        title = d.names[first] +
                (last > first ? " \u2026 " + d.names[last] : std::string());
      }
      svg.add("<g class=\"curve\" data-curve=\"" + std::to_string(id) +
              "\"><title>" + escape(title) + "</title>");
      for (int series = 0; series < 2; ++series) {
        const std::vector<double>& v = series == 0 ? d.reference : d.model;
        std::string points;
        for (std::size_t k = first; k <= last; ++k) {
          if (finite(v[k]) && finite(d.separation[k]))
            points += num(x(d.separation[k])) + "," + num(y(v[k])) + " ";
        }
        svg.add(std::string("<polyline class=\"") +
                (series == 0 ? "reference" : "model") +
                "\" fill=\"none\" stroke=\"" +
                (series == 0 ? "#1f77b4" : "#d62728") + "\" stroke-opacity=\"" +
                num(std::max(density(n), 0.25)) +
                "\" stroke-width=\"1.5\" points=\"" + points + "\"/>");
      }
      svg.add("</g>");
      first = last + 1;
    }
    svg.add("</g>");
    svg.line(rp.x + rp.w - 170, rp.y + 20, rp.x + rp.w - 145, rp.y + 20,
             "stroke=\"#1f77b4\" stroke-width=\"2\"");
    svg.text(rp.x + rp.w - 140, rp.y + 24,
             d.coulomb ? "reference \u2212 Coulomb" : "reference", "start");
    svg.line(rp.x + rp.w - 170, rp.y + 40, rp.x + rp.w - 145, rp.y + 40,
             "stroke=\"#d62728\" stroke-width=\"2\"");
    svg.text(rp.x + rp.w - 140, rp.y + 44, "model", "start");
  } else {
    std::vector<double> residual(n);
    for (std::size_t k = 0; k < n; ++k)
      residual[k] = d.model[k] - d.reference[k];
    const auto [xlo, xhi] = range(d.reference, d.reference);
    const auto [ylo, yhi] = range(residual, {0.0});
    const Axis x = linear_axis(xlo, xhi, rp.x, rp.x + rp.w);
    const Axis y = linear_axis(ylo, yhi, rp.y + rp.h, rp.y);
    frame(svg, rp, x, y, reference + " (kJ/mol)",
          d.coulomb ? "model \u2212 (reference \u2212 Coulomb) (kJ/mol)"
                    : "model \u2212 reference (kJ/mol)",
          "residuals");
    svg.line(rp.x, y(0), rp.x + rp.w, y(0),
             "stroke=\"#888\" stroke-dasharray=\"6 4\"");
    svg.add("<g class=\"residuals\">");
    for (std::size_t k = 0; k < n; ++k) {
      if (!finite(residual[k]) || !finite(d.reference[k])) continue;
      svg.add("<circle class=\"residual\" cx=\"" + num(x(d.reference[k])) +
              "\" cy=\"" + num(y(residual[k])) + "\" r=\"" + radius(n) +
              "\" fill=\"#d62728\" fill-opacity=\"" + num(opacity(d, k)) +
              "\">" + tooltip(d, k) + "</circle>");
    }
    svg.add("</g>");
  }

  if (fit) {
    const Panel cp{90, 600, 970, 270};
    double lo2 = INFINITY, hi2 = -INFINITY;
    for (const auto* v : {&d.norm, &d.objective}) {
      for (double x : *v) {
        if (finite(x) && x > 0) {
          lo2 = std::min(lo2, x);
          hi2 = std::max(hi2, x);
        }
      }
    }
    if (!(lo2 <= hi2)) lo2 = 1e-3, hi2 = 1;
    const double passes = static_cast<double>(d.norm.size());
    const Axis x = linear_axis(0, std::max(passes - 1, 1.0), cp.x, cp.x + cp.w);
    const Axis y = log_axis(lo2, hi2, cp.y + cp.h, cp.y);
    frame(svg, cp, x, y, d.steps, "value (log scale)",
          "convergence of the fit");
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
        if (finite(v[k]) && v[k] > 0)
          points += num(x(static_cast<double>(k))) + "," + num(y(v[k])) + " ";
      }
      svg.add(std::string("<polyline class=\"") +
              (series == 0 ? "norm" : "objective") +
              "\" fill=\"none\" stroke=\"" + colour +
              "\" stroke-width=\"1.5\" points=\"" + points + "\"/>");
    }
    const double lx = cp.x + cp.w - 330, ly = cp.y + 18;
    svg.add("<rect x=\"" + num(lx - 10) + "\" y=\"" + num(ly - 12) +
            "\" width=\"330\" height=\"62\" fill=\"white\" stroke=\"#bbb\"/>");
    svg.line(lx, ly, lx + 25, ly, "stroke=\"#9467bd\" stroke-width=\"2\"");
    svg.text(lx + 30, ly + 4, "gradient norm", "start");
    svg.line(lx, ly + 18, lx + 25, ly + 18,
             "stroke=\"#ff7f0e\" stroke-width=\"2\"");
    svg.text(lx + 30, ly + 22, "weighted objective (kJ/mol)^2", "start");
    svg.line(lx, ly + 36, lx + 25, ly + 36,
             "stroke=\"#2ca02c\" stroke-dasharray=\"3 3\"");
    svg.text(lx + 30, ly + 40, "step length grows by 1.5", "start");
  }
  return svg.str();
}

}  // namespace tarnel
