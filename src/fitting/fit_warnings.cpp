#include "fitting/fit_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <variant>

#include "core/freeformat.h"
#include "core/threads.h"
#include "core/warnings.h"
#include "fitting/plausibility.h"
#include "geometry/typical_values.h"

namespace tarnel {

namespace {

using Found = std::vector<Warning>;

// A finding that spoils the parameters, and one to know of.
void bad(Found& out, std::string text) {
  out.push_back({"", std::move(text), Severity::warning});
}
void noted(Found& out, std::string text) {
  out.push_back({"", std::move(text), Severity::note});
}

// The distances the data hold under one index pair, both orders together.
struct Span {
  std::size_t count = 0;
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

class PairSpans {
 public:
  // Spread over the threads: counts, lows and highs come out the same
  // whatever order the runs of points are merged in.
  explicit PairSpans(const Globe& g)
      : n_(g.npara), columns_(entry_columns(g)),
        spans_(static_cast<std::size_t>(n_) * columns_) {
    std::mutex merging;
    for_each_run(g.nmole, [&](int first, int last) {
      std::vector<Span> run(spans_.size());
      for (int k = first; k <= last; ++k) {
        for (const PairTable::Group& group : g.pairs.groups(k)) {
          Span& s = run[index(group.i, group.j)];
          for (double x : g.pairs.distances(group)) {
            ++s.count;
            s.low = std::min(s.low, x);
            s.high = std::max(s.high, x);
          }
        }
      }
      const std::lock_guard lock(merging);
      for (std::size_t n = 0; n < run.size(); ++n) {
        spans_[n].count += run[n].count;
        spans_[n].low = std::min(spans_[n].low, run[n].low);
        spans_[n].high = std::max(spans_[n].high, run[n].high);
      }
    });
  }
  // Pair (i, j) and, with combination rules, (j, i) with it.
  Span of(int i, int j) const {
    Span s = spans_[index(i, j)];
    if (columns_ > 1 && i != j) {
      const Span& t = spans_[index(j, i)];
      s.count += t.count;
      s.low = std::min(s.low, t.low);
      s.high = std::max(s.high, t.high);
    }
    return s;
  }

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(j - 1);
  }
  int n_, columns_;
  std::vector<Span> spans_;
};

std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::string pair_name(const Labels& labels, const Globe& g, int i, int j) {
  if (!g.ifcombrul) return std::string(trim_right(labels.atompair(i, 1)));
  return std::string(trim_right(labels.atomtype(i))) + "-" +
         std::string(trim_right(labels.atomtype(j)));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : ", ") + names[i];
  }
  return out;
}

// Optimised types whose like pair the data never hold: in the descent
// they never move, in a fit of the objective only their unlike pairs set
// them, and a well depth may then run away (d_ij tends to 2 d_j as d_i
// grows).
void like_pairs_missing(const Problem& problem, const FitResult& fit,
                        const PairSpans& spans, Found& out) {
  const Globe& g = problem.g;
  if (!g.ifcombrul) return;
  const bool descent = std::holds_alternative<DescentDetails>(fit.details);
  for (int j = 1; j <= g.nopt; ++j) {
    if (spans.of(j, j).count != 0) continue;
    bool unlike = false;
    for (int i = 1; i <= g.npara && !unlike; ++i) {
      unlike = i != j && spans.of(i, j).count != 0;
    }
    const std::string& label = problem.labels[static_cast<std::size_t>(j - 1)];
    const std::string like = label + "-" + label;
    if (!unlike) {
      noted(out, label + " is not determined by the data: no pair of the "
                            "data holds this type; its parameters stay at "
                            "their start");
    } else if (descent) {
      noted(out, label + " cannot move in the descent: the data hold no " +
                    like +
                    " distance, and the descent follows only like pairs; its "
                    "parameters stay at their start");
    } else if (const auto* ls = std::get_if<LeastSquaresDetails>(&fit.details);
               ls != nullptr && ls->prior) {
      // A prior holds the direction the data leave open; a parameter it
      // lets drift far is warned apart (more than 2 widths from its centre).
      noted(out, label + " is set by its prior more than by its own pairs: "
                         "the data hold no " +
                     like + " distance, so only unlike pairs and the prior "
                            "set its parameters");
    } else {
      bad(out, label + " is not determined by its own pairs: the data "
                            "hold no " +
                    like +
                    " distance, so only unlike pairs set its parameters (its "
                    "d may run away)");
    }
  }
}

// What the least-squares account names: directions the data leave open
// and parameters that end on a bound.
void account_findings(const FitResult& fit, Found& out) {
  const auto* ls = std::get_if<LeastSquaresDetails>(&fit.details);
  if (ls == nullptr) return;
  // The descent's log says how it ended; this fit's stops short of an
  // optimum only here and in its summary (which -q hides).
  if (fit.end == FitEnd::not_converged || fit.end == FitEnd::step_limit) {
    noted(out, "the least-squares fit did not converge: " + fit.reason);
  }
  if (!ls->undetermined.empty()) {
    noted(out, "not determined by the data: " + joined(ls->undetermined));
  }
  // A parameter on a bound whose gradient points back inside has its
  // optimum there or inside.
  if (!ls->beyond_bound.empty()) {
    noted(out, "on a bound: " + joined(ls->beyond_bound) +
                  " (the optimum may lie beyond it)");
  }
}

// The optimised entries' own pairs, at their fitted parameters, against
// the data they were fitted to.
void own_pairs(const Problem& problem, const Labels& labels,
               const PairSpans& spans, Found& out) {
  const Globe& g = problem.g;
  double largest = 0;
  for (int k = 1; k <= g.nmole; ++k) largest = std::max(largest, std::abs(g.e(k)));
  for (int j = 1; j <= g.nopt; ++j) {
    const int c = own_column(g, j);
    const std::string name = pair_name(labels, g, j, c);
    const Span s = spans.of(j, c);
    const double r = g.r(j, c), d = g.d(j, c);
    if (s.count != 0 && (r < s.low || r > s.high)) {
      noted(out, "the " + name + " equilibrium distance " + shown(r) +
                    " A lies " + (r < s.low ? "below" : "above") +
                    " every " + name + " distance of the data (" +
                    shown(s.low) + " to " + shown(s.high) + " A)");
    }
    if (largest > 0 && d > kDeepWellFactor * largest) {
      bad(out, "the " + name + " well depth " + shown(d) +
                    " kJ/mol is more than ten times the largest reference "
                    "energy (" + shown(largest) + " kJ/mol)");
    }
  }
}

// Every exp6 pair of the data whose turnover lies at or beyond its closest
// distance: below the turnover the model falls without bound.
void exp6_turnovers(const Problem& problem, const Labels& labels,
                    const PairSpans& spans, Found& out) {
  const Globe& g = problem.g;
  if (problem.form.name != "exp6") return;
  const int columns = entry_columns(g);
  for (int i = 1; i <= g.npara; ++i) {
    for (int j = g.ifcombrul ? i : 1; j <= columns; ++j) {
      const Span s = spans.of(i, j);
      if (s.count == 0) continue;
      const double x = exp6_turnover(g.r(i, j), g.a(i, j));
      if (x > 0 && x >= s.low) {
        const std::string name = pair_name(labels, g, i, j);
        bad(out, "the exp6 " + name + " pair turns over at " + shown(x) +
                      " A, beyond its closest distance in the data (" +
                      shown(s.low) + " A): its energy falls without bound "
                      "below the turnover");
      }
    }
  }
}


std::string kt(double e) { return shown(e / kKtAt298) + " kT at 298 K"; }

// Every pair of the data whose energy has no repulsive wall where the
// atoms of a simulation go: none at all, one lower than kLowestBarrier, or
// one that turns over near the data's closest contact (below it the pair
// collapses).
void walls(const Problem& problem, const Labels& labels,
           const PairSpans& spans, Found& out) {
  const Globe& g = problem.g;
  const int columns = entry_columns(g);
  for (int i = 1; i <= g.npara; ++i) {
    for (int j = g.ifcombrul ? i : 1; j <= columns; ++j) {
      const Span s = spans.of(i, j);
      const double d = g.d(i, j), r = g.r(i, j), a = g.a(i, j);
      // An inverted well is named on its own.
      if (s.count == 0 || !(d > 0)) continue;
      const Wall w = pair_wall(problem.form, d, r, a, s.low);
      if (wall_holds(w, s.low)) continue;
      const std::string name = pair_name(labels, g, i, j);
      const std::string threshold =
          " (a wall needs " + shown(kLowestBarrier) + " kJ/mol, 10 kT at " +
          "298 K, inside " + shown(kWallInside) + " x its closest contact)";
      if (w.none) {
        bad(out, "the " + name + " pair has no repulsive wall: with a = " +
                     shown(a) + " <= 7 its exp6 energy falls without bound "
                     "as its atoms approach (closest contact in the data " +
                     shown(s.low) + " A)");
      } else if (w.falls && w.top >= kWallInside * s.low) {
        bad(out, "the " + name + " pair has no repulsive wall over the "
                     "distances a simulation reaches: its exp6 energy turns "
                     "over at " + shown(w.top) + " A (" + shown(w.barrier) +
                     " kJ/mol, " + kt(w.barrier) + "), near or inside its "
                     "closest contact in the data (" + shown(s.low) + " A), "
                     "and falls without bound below it" + threshold);
      } else if (w.falls) {
        bad(out, "the " + name + " pair has a low repulsive wall: its exp6 "
                     "energy turns over at " + shown(w.top) + " A at only " +
                     shown(w.barrier) + " kJ/mol (" + kt(w.barrier) +
                     ") and falls without bound below it" + threshold);
      } else {
        bad(out, "the " + name + " pair has a low repulsive wall: however "
                     "close its atoms come (its closest contact in the data " +
                     shown(s.low) + " A), its energy rises to only " +
                     shown(w.barrier) + " kJ/mol (" + kt(w.barrier) + ")" +
                     threshold);
      }
    }
  }
}

// Inverted or vanishing wells of the optimised entries: the descent has
// no bounds to keep d above zero.
void inverted_wells(const Problem& problem, const FitResult& fit,
                    const Labels& labels, const PairSpans& spans, bool full,
                    Found& out) {
  const Globe& g = problem.g;
  for (int j = 1; j <= g.nopt; ++j) {
    const int c = own_column(g, j);
    const std::string name = pair_name(labels, g, j, c);
    const double d = g.d(j, c);
    // A value that is not finite is named as a divergence.
    if (std::isfinite(d) && d <= kVanishingWell) {
      // An inverted well pulls its atoms together without bound; it spoils
      // a simulation once that pull is more than thermal motion where the
      // atoms get to (kWallInside times the closest contact). Shallower,
      // the other pairs' walls hold the atoms apart: a note.
      std::string reach;
      Severity severity = Severity::warning;
      const Span sp = spans.of(j, c);
      if (full && d < 0 && sp.count != 0) {
        const double x = kWallInside * sp.low;
        const double e = problem.form.energy(d, g.r(j, c), g.a(j, c), x);
        reach = "; at " + shown(kWallInside) + " x its closest contact in "
                "the data (" + shown(x) + " A) its energy is " + shown(e) +
                " kJ/mol (" + shown(e / kKtAt298) + " kT at 298 K; a warning "
                "below -10 kT)";
        if (e > -kLowestBarrier) severity = Severity::note;
      }
      out.push_back({"", "the " + name + " well depth " + shown(d) + " kJ/mol is " +
                   (d < 0 ? "negative: the well is inverted, the pair "
                            "repels where it should bind and binds where "
                            "it should repel"
                          : "zero: the pair has no well") +
                   (std::holds_alternative<DescentDetails>(fit.details)
                        ? " (the descent has no bounds)"
                        : "") + reach, severity});
    }
  }
}

// The optimised entries' own wells against what their elements have, and
// against the centres of their priors; inverted or vanishing wells.
void wells(const Problem& problem, const FitResult& fit, const Labels& labels,
           Found& out) {
  const Globe& g = problem.g;
  double largest = 0;
  for (int k = 1; k <= g.nmole; ++k) {
    largest = std::max(largest, std::abs(g.e(k)));
  }
  for (int j = 1; j <= g.nopt; ++j) {
    const int c = own_column(g, j);
    const std::string name = pair_name(labels, g, j, c);
    const double r = g.r(j, c), d = g.d(j, c);
    if (!(d > kVanishingWell)) continue;
    const auto t = typical_entry(problem.labels[static_cast<std::size_t>(j - 1)],
                                 g.ifcombrul);
    if (!t) continue;
    const bool unusual = d > kDeepestTypical * t->d;
    const bool deep = d > kImplausibleDepth * t->d;
    const bool near = r < kClosestTypical * t->r;
    const bool far = r > kFarthestTypical * t->r;
    if (!(unusual || near || far)) continue;
    std::string what;
    if (unusual) {
      what = "well depth " + shown(d) + " kJ/mol is " + shown(d / t->d) +
             " x the typical " + shown(t->d);
    }
    if (near || far) {
      if (!what.empty()) what += " and its ";
      what += "distance " + shown(r) + " A is " + shown(r / t->r) +
              " x the typical " + shown(t->r) + " A";
    }
    const std::string basis =
        " (UFF; named beyond " + shown(kDeepestTypical) +
        " x the depth, implausible beyond " + shown(kImplausibleDepth) +
        " x it, under " + shown(kClosestTypical) + " x or over " +
        shown(kFarthestTypical) + " x the distance)";
    // A pair deeper than the strongest interaction of any point of the
    // data is one the fit set by cancelling it against other pairs: it
    // runs away from the data. Short and deep wells short of that are
    // where molecular fits put hydrogen bonds, and carry over: notes.
    if (largest > 0 && d > largest) {
      bad(out, "the " + name + " well is implausible for its elements: its " +
                   what + basis + ", and deeper than the strongest "
                   "interaction of any point of the data (" + shown(largest) +
                   " kJ/mol)");
    } else if (deep || near || far) {
      noted(out, "the " + name + " well is implausible for its elements: its " +
                     what + basis);
    } else {
      noted(out, "the " + name + " well is deeper than its elements' "
                     "typical one: its " + what + basis);
    }
  }
  const auto* ls = std::get_if<LeastSquaresDetails>(&fit.details);
  if (ls == nullptr || !ls->prior) return;
  for (std::size_t n = 0; n < ls->names.size() && n < ls->prior_centres.size();
       ++n) {
    const double v = ls->values[n], c = ls->prior_centres[n],
                 w = ls->prior_widths[n];
    if (!(v > 0 && c > 0 && w > 0)) continue;
    const double z = std::log(v / c) / w;
    // The prior fades as the data grow: a parameter the data move far
    // from its centre is worth knowing, and on held-out data such fits
    // hold as well as the others, so it is a note.
    if (std::abs(z) > kPriorWidthsAway) {
      noted(out, ls->names[n] + " " + shown(v) + " lies " + shown(std::abs(z)) +
                   " prior widths from its prior centre " + shown(c));
    }
  }
}

// A descent that ended at its step limit has not converged.
void descent_end(const FitResult& fit, Found& out) {
  if (!std::holds_alternative<DescentDetails>(fit.details)) return;
  if (fit.end != FitEnd::step_limit) return;
  noted(out, "the descent stopped at its step limit (" +
               std::to_string(fit.updates) + " updates, gradient norm " +
               shown(fit.norm) + "): it did not converge, and its parameters "
               "are not an optimum");
}

}  // namespace

double exp6_turnover(double r, double a) {
  if (!(a > 7.0) || !(r > 0)) return 0.0;
  // f(u) = 7 ln u + a (1 - u) rises from minus infinity to its top at 7/a
  // (positive for a > 7); the turnover is its root below the top.
  auto f = [a](double u) { return 7.0 * std::log(u) + a * (1.0 - u); };
  double lo = 0.0, hi = 7.0 / a;
  for (int n = 0; n < 200 && hi - lo > 1e-15 * hi; ++n) {
    const double mid = 0.5 * (lo + hi);
    (mid > 0 && f(mid) < 0 ? lo : hi) = mid;
  }
  return r * 0.5 * (lo + hi);
}

std::vector<Warning> fit_findings(const Problem& problem,
                                  const FitResult& fit, const Labels& labels,
                                  bool full) {
  Found out;
  const PairSpans spans(problem.g);
  like_pairs_missing(problem, fit, spans, out);
  if (full) descent_end(fit, out);
  account_findings(fit, out);
  own_pairs(problem, labels, spans, out);
  inverted_wells(problem, fit, labels, spans, full, out);
  if (full) {
    wells(problem, fit, labels, out);
    walls(problem, labels, spans, out);
  } else {
    exp6_turnovers(problem, labels, spans, out);
  }
  return out;
}

std::vector<std::string> fit_warnings(const Problem& problem,
                                      const FitResult& fit,
                                      const Labels& labels, bool full) {
  std::vector<std::string> out;
  for (Warning& w : fit_findings(problem, fit, labels, full)) {
    out.push_back(std::move(w.text));
  }
  return out;
}

std::vector<Warning> validation_findings(const Form& form,
                                         const Globe& training,
                                         const Globe& validation,
                                         const Labels& labels,
                                         const std::string& set,
                                         const SetEnergies& energies) {
  Found out;
  const std::string named = "validation set " + set;
  // What the set holds beyond training: pair types training lacks and
  // contacts closer than training's closest, each with the model's pair
  // energy there.
  const PairSpans seen(training), asked(validation);
  const int columns = entry_columns(validation);
  std::vector<std::string> absent, shorter;
  const auto energy = [&](int i, int j, double x) {
    return form.energy(validation.d(i, j), validation.r(i, j),
                       validation.a(i, j), x);
  };
  for (int i = 1; i <= validation.npara; ++i) {
    for (int j = validation.ifcombrul ? i : 1; j <= columns; ++j) {
      const Span v = asked.of(i, j);
      if (v.count == 0) continue;
      const Span t = seen.of(i, j);
      const std::string name = pair_name(labels, validation, i, j);
      if (t.count == 0) {
        absent.push_back(name + " (" + shown(energy(i, j, v.low)) +
                         " kJ/mol at " + shown(v.low) + " A)");
      } else if (v.low < kExtrapolatedShare * t.low) {
        shorter.push_back(name + " " + shown(v.low) + " A against " +
                          shown(t.low) + " (" + shown(t.low - v.low) +
                          " A closer; " + shown(energy(i, j, v.low)) +
                          " kJ/mol there against " +
                          shown(energy(i, j, t.low)) + ")");
      }
    }
  }
  std::string why;
  if (!absent.empty()) {
    why += "pair types the training data lack: " + joined(absent);
  }
  if (!shorter.empty()) {
    why += std::string(why.empty() ? "" : "; ") +
           "contacts shorter than training's shortest of their pair type: " +
           joined(shorter);
  }
  const std::string holds = why.empty() ? "" : " (it holds " + why + ")";
  const double tr = energies.training_rmse, rmse = energies.set_rmse;
  const bool far = tr >= 0 && rmse > kHeldOutFactor * tr;
  if (far) {
    bad(out, named + ": its RMSE " + shown(rmse) + " kJ/mol is " +
                 (tr > 0 ? shown(rmse / tr) + " x" : std::string("far above")) +
                 " the training RMSE " + shown(tr) + " kJ/mol (named above " +
                 shown(kHeldOutFactor) +
                 " x): the parameters do not carry over to it" + holds);
  }
  // Pair terms cancel, so a pair's own energy where the set goes beyond
  // training says little; the points' energies the model predicts there
  // say whether it extrapolates: beyond every reference energy training
  // holds by more than thermal energy (10 kT), the prediction is one the
  // fit was never held to. On S66x8's splits that comes with held-out
  // fits that hold as often as with those that fail: a note.
  const double lo = energies.trained_low - kLowestBarrier,
               hi = energies.trained_high + kLowestBarrier;
  if (energies.model_low < lo || energies.model_high > hi ||
      !std::isfinite(energies.model_low) ||
      !std::isfinite(energies.model_high)) {
    noted(out, named + ": the model's energies of its points reach " +
                 shown(energies.model_low < lo ? energies.model_low
                                               : energies.model_high) +
                 " kJ/mol, beyond the training references (" +
                 shown(energies.trained_low) + " to " +
                 shown(energies.trained_high) + " kJ/mol) by more than 10 "
                 "kT (" + shown(kLowestBarrier) + " kJ/mol): it asks the "
                 "model for what the fit never saw" + holds);
  } else if (!why.empty() && !far) {
    noted(out, named + " holds " + why +
                   "; the model's energies of its points stay within 10 kT "
                   "of the training references' range");
  }
  return out;
}

void give_fit_warnings(const Problem& problem, FitResult& fit,
                       const Labels& labels) {
  const bool full = full_judgement();
  // The fit's own (starts moved into their ranges) are notes.
  fit.severities.assign(fit.warnings.size(), Severity::note);
  for (Warning& w : fit_findings(problem, fit, labels, full)) {
    fit.warnings.push_back(std::move(w.text));
    fit.severities.push_back(w.severity);
  }
  for (std::size_t n = 0; n < fit.warnings.size(); ++n) {
    warn(Warning{"", fit.warnings[n], fit.severities[n]});
  }
}

}  // namespace tarnel
