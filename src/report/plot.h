// A picture of a run as one SVG file: the parity plot of model against
// reference energies, the energies along each curve of data points (or the
// residuals), and for a fit the convergence of the gradient norm and the
// weighted objective.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel {

struct PlotData {
  std::string title;
  std::vector<double> reference;  // per point, after the Coulomb removal
  std::vector<double> model;
  std::vector<double> weight;  // empty in an unweighted run
  // Per point; consecutive equal values form one curve.
  std::vector<std::size_t> curve;
  std::vector<double> separation;  // per point, the curve panel's x (angstrom)
  std::vector<std::string> names;  // per point, its tooltip
  bool coulomb = false;  // the reference energies are less their Coulomb part
  // Per pass of a fit: gradient norm and weighted objective.
  std::vector<double> norm, objective;
  int growth_every = 0;  // the step grows after every this many updates
  std::string steps = "updates made";  // what one step of the fit is
  // With several data sets: per point its set, per set its name and
  // whether it only judges the fit (drawn hollow, left out of the RMSE).
  std::vector<int> set;
  std::vector<std::string> set_names;
  std::vector<bool> set_validates;
};

std::string plot_svg(const PlotData& data);

}  // namespace tarnel
