#include "fitting/uncertainty.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace tarnel {

namespace {

// Singular values below this fraction of the largest count as zero.
constexpr double kSingular = 1e-10;
// A parameter belongs to a singular direction where its component is at
// least this large.
constexpr double kComponent = 0.1;

}  // namespace

Uncertainty uncertainty(const std::vector<double>& rows,
                        const std::vector<double>& residuals,
                        const std::vector<std::string>& names) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = residuals.size(), m = names.size();
  const auto e = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
  Uncertainty u;
  double wrr = 0.0;
  for (double v : residuals) wrr = wrr + v * v;
  u.sigma2 = n > m ? wrr / static_cast<double>(n - m) : kNaN;
  u.standard_errors.assign(m, kNaN);
  u.correlations.assign(m * m, kNaN);
  if (m == 0) return u;
  Eigen::MatrixXd jac(e(n), e(m));
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = 0; i < m; ++i) jac(e(k), e(i)) = rows[k * m + i];
  }
  if (!jac.allFinite()) return u;
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(jac, Eigen::ComputeThinV);
  const Eigen::VectorXd& s = svd.singularValues();
  const Eigen::MatrixXd& v = svd.matrixV();
  const Eigen::Index ms = s.size();
  const double smax = s(0), smin = ms == e(m) ? s(ms - 1) : 0.0;
  u.condition =
      smin > 0 ? smax / smin : std::numeric_limits<double>::infinity();
  // Fewer points than parameters leave every parameter undetermined.
  std::vector<bool> undetermined(m, e(m) > ms);
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(e(m), e(m));
  for (Eigen::Index c = 0; c < ms; ++c) {
    if (s(c) > kSingular * smax) {
      cov += (v.col(c) * v.col(c).transpose()) / (s(c) * s(c));
      continue;
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (std::abs(v(e(i), c)) >= kComponent) undetermined[i] = true;
    }
  }
  cov *= u.sigma2;
  for (std::size_t i = 0; i < m; ++i) {
    if (undetermined[i]) {
      u.undetermined.push_back(names[i]);
    } else {
      u.standard_errors[i] = std::sqrt(cov(e(i), e(i)));
    }
    for (std::size_t l = 0; l < m; ++l) {
      u.correlations[i * m + l] =
          cov(e(i), e(l)) / std::sqrt(cov(e(i), e(i)) * cov(e(l), e(l)));
    }
  }
  return u;
}

}  // namespace tarnel
