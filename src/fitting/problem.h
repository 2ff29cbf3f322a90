// What one fit works on: the form, the points it trains on and nothing
// else, the parameters it may move with their ranges, and the hooks that
// let a run stop it and follow it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/globe.h"
#include "fitting/fit_result.h"
#include "potentials/function.h"

namespace tarnel {

struct Problem {
  const Form& form;
  // The training points (nmole of them) and the parameters, fitted in
  // place: the first nopt entries move, unlike pairs follow by the rules.
  Globe& g;
  std::vector<std::string> labels;  // entry j's label at j - 1
  // Per optimised entry, the ranges of d, r and a; empty: the form's.
  std::vector<std::array<Bound, 3>> bounds;
  // Asked after every pass or iteration: true ends the fit there, with the
  // parameters it has (an interrupt). None: never.
  std::function<bool()> stop;
  // Hears of every pass or iteration as it is made (progress display).
  std::function<void(const PassReport&)> observe;
  // Per point, its curve (numbered from 0), for errors robust to the
  // correlation of residuals within a curve; empty: every point on its own.
  std::vector<int> groups = {};

  // The range of parameter p (0: d, 1: r, 2: a) of optimised entry j.
  const Bound& bound(int j, int p) const {
    return bounds.size() >= static_cast<std::size_t>(j)
               ? bounds[static_cast<std::size_t>(j - 1)][p]
               : form.bounds[p];
  }
};

}  // namespace tarnel
