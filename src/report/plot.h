// A picture of a run as SVG: the parity plot of model against reference
// energies with the residuals beside it, for a fit the convergence of the
// gradient norm and the weighted objective, and one small panel per
// dissociation curve, the worst first. The parts are drawn one by one too,
// for pages that place them apart.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

// A curve of the plot: rows first..last of the points.
struct PlotCurve {
  int number = 0;
  std::string name;  // empty: "curve N"
  std::size_t first = 0, last = 0;
  double rmse = 0;
  bool validates = false;
};

struct PlotData {
  std::string title;
  std::string subtitle;  // what ran: optimiser, loss, iterations
  // Per point: what the model is compared with and the model.
  std::vector<double> reference;
  std::vector<double> model;
  std::vector<double> weight;                 // empty in an unweighted run
  std::vector<double> separation;             // angstrom
  std::vector<std::string> names;             // the tooltips
  std::string reference_label = "reference";  // or "reference − Coulomb"
  std::string model_label = "model";          // or "model + Coulomb"
  std::vector<PlotCurve> curves;              // worst first
  int lone_points = 0;                        // points on no curve
  // Per pass of a fit: a gradient norm, named norm_label (see
  // fitting/fit_result.h), and the weighted objective.
  std::vector<double> norm, objective;
  std::string norm_label = "data gradient norm";
  std::string steps = "updates made";  // the convergence plot's x
  int growth_every = 0;  // the descent's step grows after this many updates
  // With several data sets: per point its set, per set its name and
  // whether it only judges the fit (drawn hollow, left out of the RMSE).
  std::vector<int> set;
  std::vector<std::string> set_names;
  std::vector<bool> set_validates;
};

// The most curve panels drawn; the rest are counted in the heading.
inline constexpr std::size_t kMostCurvePanels = 200;

// The whole picture as one SVG file.
std::string plot_svg(const PlotData& data);

// Its parts as inline SVG elements: parity and residuals, the convergence
// (empty without a fit), the curve panels (empty without curves).
std::string parity_svg(const PlotData& data);
std::string convergence_svg(const PlotData& data);
std::string curve_panels_svg(const PlotData& data);

}  // namespace tarnel
