/*
 * Turns a run's record into the data of its picture, and that data into SVG text. plot_file calls
 * plot_data, which takes the title and subtitle from run_title and what_ran, the points, curves
 * and sets from one run_points result, and the norms and objectives from the fit's passes. The
 * vectors of points are filled in one loop, so an index means the same point in each; weights and
 * sets stay empty when the run does not use them. Visitors handle what differs between a descent
 * and a least-squares fit.
 */
#include "report/run_plot.h"

#include <cstdio>
#include <variant>

#include "core/freeformat.h"
#include "report/curve_errors.h"

namespace tarnel {

namespace {

std::string short_number(double v) {
  // Six significant digits, so 0.00123456789 reads 0.00123457; a finite double needs at most 13
  // characters, as in -1.79769e+308.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string ending(const FitResult& fit) {
  switch (fit.end) {
    case FitEnd::converged:
      return "converged";
    case FitEnd::step_limit:
      return "stopped at the step limit";
    case FitEnd::diverged:
      return "diverged";
    case FitEnd::interrupted:
      return "interrupted";
    case FitEnd::not_converged:
      return "not converged";
    case FitEnd::none:
      // With no default label, a compiler can warn of an enumerator left out; none falls to the
      // return below.
      break;
  }
  return "not ended";
}

const char* derivatives_words(Derivatives how) {
  switch (how) {
    case Derivatives::numerical:
      return "numerical derivatives";
    case Derivatives::analytic:
      return "analytic derivatives";
    case Derivatives::none:
      break;
  }
  return "no derivatives";
}

}  // namespace

std::string run_title(const Record& rec) {
  const Globe& g = rec.g;
  return std::string(trim_right(rec.s.pottype)) +
         (rec.s.ifenergy ? " energies" : " fit") +
         (g.ifcombrul ? ", combination-rule mode, " : ", pair mode, ") +
         std::to_string(g.nmole) + " data points";
}

std::string what_ran(const Record& rec) {
  const FitResult& fit = rec.fit;
  const FitRecord& settings = rec.fit_record;
  if (rec.s.ifenergy || fit.optimizer.empty())
    return "no fit: the energies of the parameter table";
  // The settings name the optimiser only once they are filled; before that the fit's own name is
  // used.
  const std::string head =
      (settings.filled ? settings.optimizer : fit.optimizer) + " with " +
      derivatives_words(fit.how) + ", ";
  // One call operator per kind of details, as std::visit compiles only when each is covered. A
  // descent of 200 updates with steps from 0.001 to 0.05 gives "200 updates, step length 0.001 to
  // 0.05".
  struct {
    const FitResult& fit;
    const FitRecord& settings;
    std::string operator()(const DescentDetails& d) const {
      return std::to_string(fit.updates) + " updates, step length " +
             short_number(d.initial_step) + " to " + short_number(d.final_step);
    }
    std::string operator()(const LeastSquaresDetails& d) const {
      std::string s = loss_words(settings);
      s += ", " + std::to_string(d.starts.size()) +
           (d.starts.size() == 1 ? " start, " : " starts, ") +
           std::to_string(fit.updates) + " iterations";
      return s;
    }
  } details{fit, settings};
  return head + std::visit(details, fit.details) + ", " + ending(fit);
}

PlotData plot_data(const Record& rec, const PlotChoices& choices) {
  const RunPoints points = run_points(rec);
  PlotData d;
  d.title = run_title(rec);
  d.subtitle = what_ran(rec);
  const bool coulomb = rec.s.ifcoul;
  // The Coulomb energy is either added to the model or left out of the reference, never both. With
  // reference -10, Coulomb -4 and model -5.5, the totals compare -10 with -9.5, the fitted
  // energies -6 with -5.5: the residual is 0.5 either way.
  if (choices.totals) {
    d.reference_label = "reference";
    d.model_label = coulomb ? "model + Coulomb" : "model";
  } else {
    d.reference_label = coulomb ? "reference \u2212 Coulomb" : "reference";
    d.model_label = "model";
  }
  const bool sets = rec.sets.used() && !rec.sets.figures.empty();
  for (const PointRow& p : points.rows) {
    d.reference.push_back(choices.totals ? p.reference : p.energy);
    d.model.push_back(choices.totals ? p.model + p.coulomb : p.model);
    if (rec.s.ifweight) d.weight.push_back(p.weight);
    d.separation.push_back(p.separation);
    d.names.push_back(p.name);
    if (sets) d.set.push_back(p.set);
  }
  for (std::size_t i : worst_first(points.curves)) {
    const CurveRow& c = points.curves[i];
    // A curve's set is looked up even in a run of one directory, so points.sets must have an entry
    // for it there too.
    d.curves.push_back(
        {c.number, c.name, c.first, c.last, c.errors.rmse,
         points.sets[static_cast<std::size_t>(c.set)].validates});
  }
  d.lone_points = points.lone_points;
  d.norm_label = pass_gradient_name(rec.fit);
  for (const PassReport& p : rec.fit.passes) {
    d.norm.push_back(p.norm);
    d.objective.push_back(p.objective);
  }
  // The descent's step grows on a schedule the plot marks; the least
  // squares counts iterations.
  struct {
    PlotData& d;
    void operator()(const DescentDetails& x) const {
      // Only a descent sets this; after least squares it keeps PlotData's initial value.
      d.growth_every = x.growth_every;
      d.steps = "updates made";
    }
    void operator()(const LeastSquaresDetails&) const {
      d.steps = "iterations";
    }
  } steps{d};
  std::visit(steps, rec.fit.details);
  if (sets) {
    for (const SetRow& s : points.sets) {
      d.set_names.push_back(s.directory);
      d.set_validates.push_back(s.validates);
    }
  }
  return d;
}

std::string plot_file(const Record& rec, const PlotChoices& choices) {
  return plot_svg(plot_data(rec, choices));
}

}  // namespace tarnel
