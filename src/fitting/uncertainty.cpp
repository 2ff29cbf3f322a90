/*
 * Turns a normal matrix into standard errors, correlations and prior shares through an eigenvalue
 * pseudo-inverse. The three public functions pick the free parameters with moving_of, work on that
 * q x q block and write back to the full m-sized slots, so held parameters keep the NaN set at the
 * start. scaled_eigen, kept and unscaled are the shared path, which keeps the same cut everywhere.
 * uncertainty() multiplies the inverse by the residual variance, while sandwich() sets a clustered
 * matrix between two inverses.
 */
#include "fitting/uncertainty.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace tarnel {

namespace {

// Eigenvalues of the column-scaled normal matrix below this fraction of
// the largest count as zero: singular values of the scaled Jacobian below
// 1e-7 of the largest (the normal matrix squares them, so no finer cut
// is meaningful in doubles).
constexpr double kSingular = 1e-14;
// A parameter belongs to a singular direction where its component is at
// least this large.
constexpr double kComponent = 0.1;

// Maps a position in the reduced matrices to the full parameter index, ascending: m = 4 with only
// parameter 1 held gives {0, 2, 3}. A non-empty `held` must have at least m elements, as it is
// indexed without a check.
std::vector<std::size_t> moving_of(std::size_t m,
                                   const std::vector<bool>& held) {
  std::vector<std::size_t> moving;
  for (std::size_t i = 0; i < m; ++i) {
    if (held.empty() || !held[i]) moving.push_back(i);
  }
  return moving;
}

// Looks at the full matrix, held rows included, whereas scaled_eigen tests only the moving block.
bool all_finite(const std::vector<double>& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

// The rows and columns `moving` of a symmetric m x m matrix, scaled to a
// unit diagonal (so that the decomposition and its cut do not depend on
// units), and its eigenvalues (ascending) and eigenvectors.
struct ScaledEigen {
  Eigen::VectorXd scale, lambda;
  Eigen::MatrixXd v;
  // When false, the other members are empty and must not be read. pseudo_inverse does not test it
  // because its callers have already run all_finite.
  bool finite = true;
};

ScaledEigen scaled_eigen(const std::vector<double>& full, std::size_t m,
                         const std::vector<std::size_t>& moving) {
  const Eigen::Index q = static_cast<Eigen::Index>(moving.size());
  Eigen::MatrixXd a(q, q);
  for (Eigen::Index i = 0; i < q; ++i) {
    for (Eigen::Index l = 0; l < q; ++l) {
      a(i, l) = full[moving[static_cast<std::size_t>(i)] * m +
                     moving[static_cast<std::size_t>(l)]];
    }
  }
  ScaledEigen e;
  if (!a.allFinite()) {
    e.finite = false;
    return e;
  }
  e.scale.resize(q);
  for (Eigen::Index i = 0; i < q; ++i) {
    // A zero diagonal of J^T W J means a column of zeros; scaling it by 1 avoids dividing by zero
    // and leaves a zero eigenvalue for the cut to drop.
    e.scale(i) = a(i, i) > 0 ? std::sqrt(a(i, i)) : 1.0;
  }
  const Eigen::MatrixXd b = e.scale.cwiseInverse().asDiagonal() * a *
                            e.scale.cwiseInverse().asDiagonal();
  // Eigenvalues come out ascending, which is why later code takes the last as the largest and the
  // first as the smallest.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(b);
  e.lambda = eig.eigenvalues();
  e.v = eig.eigenvectors();
  return e;
}

// Whether eigenvalue c is kept: above the cut, below the largest.
bool kept(const ScaledEigen& e, Eigen::Index c) {
  const double top = e.lambda.size() > 0 ? e.lambda(e.lambda.size() - 1) : 0.0;
  return top > 0 && e.lambda(c) > kSingular * top;
}

// The unscaled pseudo-inverse from the kept eigenvalues.
Eigen::MatrixXd unscaled(const ScaledEigen& e, const Eigen::MatrixXd& inv) {
  // With b = S^-1 a S^-1, the inverse of a is S^-1 b^-1 S^-1, so this divides by the scale again
  // rather than multiplying it back.
  return e.scale.cwiseInverse().asDiagonal() * inv *
         e.scale.cwiseInverse().asDiagonal();
}

}  // namespace

Uncertainty uncertainty(const std::vector<double>& jtj, double squares,
                        std::size_t points,
                        const std::vector<std::string>& names,
                        const std::vector<bool>& held) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t m = names.size();
  Uncertainty u;
  u.standard_errors.assign(m, kNaN);
  u.correlations.assign(m * m, kNaN);
  const std::vector<std::size_t> moving = moving_of(m, held);
  const Eigen::Index q = static_cast<Eigen::Index>(moving.size());
  u.sigma2 = kNaN;
  if (q == 0) {
    // Nothing was free to move, so no degrees of freedom are taken off.
    u.sigma2 = points > 0 ? squares / static_cast<double>(points) : kNaN;
    return u;
  }
  const ScaledEigen e = scaled_eigen(jtj, m, moving);
  if (!e.finite) return u;
  const double top = e.lambda(q - 1);
  // Without a positive eigenvalue nothing is determined, so all flags start true, whatever the
  // size of the components tested below.
  std::vector<bool> undetermined(static_cast<std::size_t>(q), !(top > 0));
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(q, q);
  for (Eigen::Index c = 0; c < q; ++c) {
    if (kept(e, c)) {
      cov += (e.v.col(c) * e.v.col(c).transpose()) / e.lambda(c);
      ++u.rank;
      continue;
    }
    for (Eigen::Index i = 0; i < q; ++i) {
      // Two identical scaled columns give eigenvalues 0 and 2; the null vector (0.71, -0.71) flags
      // both parameters, although the rank is 1.
      if (std::abs(e.v(i, c)) >= kComponent) {
        undetermined[static_cast<std::size_t>(i)] = true;
      }
    }
  }
  // The root turns eigenvalues of the normal matrix into singular values of the Jacobian: 1.98 and
  // 0.02 give sqrt(99), about 9.95. Full rank ensures that lambda(0) is positive.
  u.condition = u.rank == q ? std::sqrt(top / e.lambda(0))
                            : std::numeric_limits<double>::infinity();
  cov = unscaled(e, cov);
  const std::size_t rank = static_cast<std::size_t>(u.rank);
  // Compared before subtracting because the unsigned difference would wrap. Squares of 14 over 10
  // points at rank 3 give 2; with no points to spare, the NaN spreads to the errors and
  // correlations through cov.
  u.sigma2 = points > rank ? squares / static_cast<double>(points - rank)
                           : kNaN;
  cov *= u.sigma2;
  for (Eigen::Index i = 0; i < q; ++i) {
    const std::size_t at = moving[static_cast<std::size_t>(i)];
    if (undetermined[static_cast<std::size_t>(i)]) {
      u.undetermined.push_back(names[at]);
    } else {
      u.standard_errors[at] = std::sqrt(cov(i, i));
    }
    for (Eigen::Index l = 0; l < q; ++l) {
      u.correlations[at * m + moving[static_cast<std::size_t>(l)]] =
          cov(i, l) / std::sqrt(cov(i, i) * cov(l, l));
    }
  }
  return u;
}

namespace {

// The pseudo-inverse of a symmetric matrix over the rows `moving`, with the
// cut of uncertainty().
Eigen::MatrixXd pseudo_inverse(const std::vector<double>& a_full,
                               std::size_t m,
                               const std::vector<std::size_t>& moving) {
  const Eigen::Index q = static_cast<Eigen::Index>(moving.size());
  const ScaledEigen e = scaled_eigen(a_full, m, moving);
  Eigen::MatrixXd inv = Eigen::MatrixXd::Zero(q, q);
  for (Eigen::Index c = 0; c < q; ++c) {
    if (kept(e, c)) inv += (e.v.col(c) * e.v.col(c).transpose()) / e.lambda(c);
  }
  return unscaled(e, inv);
}

}  // namespace

Uncertainty sandwich(const std::vector<double>& bread,
                     const std::vector<double>& meat, int clusters,
                     const std::vector<std::string>& names,
                     const std::vector<bool>& held) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t m = names.size();
  Uncertainty u;
  u.standard_errors.assign(m, kNaN);
  u.correlations.assign(m * m, kNaN);
  const std::vector<std::size_t> moving = moving_of(m, held);
  const Eigen::Index q = static_cast<Eigen::Index>(moving.size());
  // Fewer than two clusters would make G/(G-1) divide by zero or lose its meaning; the errors then
  // stay NaN.
  if (q == 0 || clusters < 2 || !all_finite(bread) || !all_finite(meat)) {
    return u;
  }
  const Eigen::MatrixXd inv = pseudo_inverse(bread, m, moving);
  Eigen::MatrixXd mid(q, q);
  // Multiplied in here, so `meat` is expected as the plain sum over clusters; 5 clusters give
  // 1.25.
  const double correction =
      static_cast<double>(clusters) / static_cast<double>(clusters - 1);
  for (Eigen::Index i = 0; i < q; ++i) {
    for (Eigen::Index l = 0; l < q; ++l) {
      mid(i, l) = correction * meat[moving[static_cast<std::size_t>(i)] * m +
                                    moving[static_cast<std::size_t>(l)]];
    }
  }
  // No sigma2 enters, since the meat already carries the size of the residuals.
  const Eigen::MatrixXd cov = inv * mid * inv;
  for (Eigen::Index i = 0; i < q; ++i) {
    const std::size_t at = moving[static_cast<std::size_t>(i)];
    // A zero diagonal means that the parameter lies wholly in dropped directions; its error stays
    // NaN instead of becoming 0.
    if (inv(i, i) > 0) u.standard_errors[at] = std::sqrt(cov(i, i));
    for (Eigen::Index l = 0; l < q; ++l) {
      u.correlations[at * m + moving[static_cast<std::size_t>(l)]] =
          cov(i, l) / std::sqrt(cov(i, i) * cov(l, l));
    }
  }
  return u;
}

std::vector<double> prior_shares(const std::vector<double>& bread,
                                 const std::vector<double>& weighted_curvature,
                                 const std::vector<bool>& held) {
  const std::size_t m = weighted_curvature.size();
  std::vector<double> out(m, std::numeric_limits<double>::quiet_NaN());
  const std::vector<std::size_t> moving = moving_of(m, held);
  if (moving.empty() || !all_finite(bread)) return out;
  const Eigen::MatrixXd inv = pseudo_inverse(bread, m, moving);
  for (std::size_t i = 0; i < moving.size(); ++i) {
    const Eigen::Index at = static_cast<Eigen::Index>(i);
    // For a parameter uncoupled from the others, a bread diagonal of 5 with 4 of it from the prior
    // gives 4 * 0.2 = 0.8.
    out[moving[i]] = weighted_curvature[moving[i]] * inv(at, at);
  }
  return out;
}

}  // namespace tarnel
