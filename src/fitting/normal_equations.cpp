#include "fitting/normal_equations.h"

#include <ceres/loss_function.h>

#include <algorithm>
#include <cmath>

#include "core/threads.h"
#include "fitting/residuals.h"
#include "potentials/group_sums.h"
#include "potentials/model.h"

namespace tarnel {

namespace {

// One block's sums: the upper triangle of J^T J, then J^T r, the full
// gradient, the loss sum and the sum of squares.
struct Layout {
  std::size_t m, width, triangle, size;
  explicit Layout(std::size_t m_, std::size_t width_)
      : m(m_),
        width(width_),
        triangle(m_ * (m_ + 1) / 2),
        size(triangle + m_ + width_ + 3) {}
};

// Points per block: at least 128, and enough that a block's sums take
// no more than one double per point. Depends on the sizes only, never on
// the threads.
int block_points(const Layout& l) {
  return static_cast<int>(std::max<std::size_t>(128, l.size));
}

// The loss's correction of one residual, as the solver makes it for a
// block of one residual (Triggs's correction): the row is scaled by
// `row`, the residual by `residual`, so that the corrected J^T r is
// rho' r J and the Gauss-Newton matrix carries rho''.
struct Correction {
  double rho = 0, row = 1, residual = 1;
};

Correction correct(const ceres::LossFunction* loss, double r) {
  const double s = r * r;
  if (loss == nullptr) return {s, 1.0, 1.0};
  double rho[3];
  loss->Evaluate(s, rho);
  const double sqrt_rho1 = std::sqrt(rho[1]);
  if (s == 0.0 || rho[2] <= 0.0) return {rho[0], sqrt_rho1, sqrt_rho1};
  const double alpha = 1.0 - std::sqrt(1.0 + 2.0 * s * rho[2] / rho[1]);
  return {rho[0], sqrt_rho1 * (1.0 - alpha), sqrt_rho1 / (1.0 - alpha)};
}

// One point's terms added to a block's sums s (see Layout): its row's
// products with the residual r into the full gradient, and the corrected
// free row `free` with the corrected residual rc into J^T J and J^T r.
TARNEL_INLINE void add_point_body(const Layout& l, const double* row, double r,
                                  const double* free, double rc, double* s) {
  double* jtr = s + l.triangle;
  double* full = jtr + l.m;
  for (std::size_t i = 0; i < l.width; ++i) full[i] = row[i] * r + full[i];
  double* t = s;
  for (std::size_t i = 0; i < l.m; ++i) {
    const double fi = free[i];
    jtr[i] = fi * rc + jtr[i];
    for (std::size_t q = i; q < l.m; ++q) t[q - i] = fi * free[q] + t[q - i];
    t += l.m - i;
  }
}

void add_point_plain(const Layout& l, const double* row, double r,
                     const double* free, double rc, double* s) {
  add_point_body(l, row, r, free, rc, s);
}

#ifdef TARNEL_SUMS_AVX2
// Four lanes wide; no product is fused, so the same bits.
TARNEL_AVX2 void add_point_avx2(const Layout& l, const double* row, double r,
                                const double* free, double rc, double* s) {
  add_point_body(l, row, r, free, rc, s);
}
#endif

using AddPoint = void (*)(const Layout&, const double*, double, const double*,
                          double, double*);

AddPoint add_point() {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) return add_point_avx2;
#endif
  return add_point_plain;
}

}  // namespace

NormalEquations normal_equations(const Form& form, const Globe& g,
                                 std::span<const int> columns,
                                 const ceres::LossFunction* loss,
                                 bool jacobian) {
  const int n = std::max(g.nmole, 0);
  const Layout l(columns.size(),
                 3 * static_cast<std::size_t>(std::max(g.nopt, 0)));
  const int per = block_points(l);
  const int blocks = (n + per - 1) / per;
  std::vector<double> sums(static_cast<std::size_t>(blocks) * l.size, 0.0);
  std::vector<char> finite(static_cast<std::size_t>(blocks), 1);
  const ResidualRows rows(form, g);
  const AddPoint add = add_point();
  for_each_point(blocks, [&](int b) {
    double* s = sums.data() + static_cast<std::size_t>(b - 1) * l.size;
    double& losses = s[l.triangle + l.m + l.width];
    double& squares = s[l.triangle + l.m + l.width + 1];
    const int start = (b - 1) * per + 1, last = std::min(b * per, n);
    const std::size_t count = static_cast<std::size_t>(last - start + 1);
    // The block's residuals and rows at once, their exponentials batched.
    thread_local std::vector<double> residuals, block_rows;
    std::vector<double> free(l.m);
    if (jacobian) {
      residuals.resize(count);
      block_rows.resize(count * l.width);
      rows.run(start, last, residuals, block_rows);
    }
    bool ok = true;
    for (int k = start; k <= last; ++k) {
      if (!jacobian) {
        const double r =
            std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
        ok = ok && std::isfinite(r);
        losses = correct(loss, r).rho + losses;
        squares = r * r + squares;
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(k - start);
      const double r = residuals[at];
      const double* row = block_rows.data() + at * l.width;
      const Correction c = correct(loss, r);
      losses = c.rho + losses;
      squares = r * r + squares;
      ok = ok && std::isfinite(r);
      for (std::size_t i = 0; i < l.m; ++i) {
        free[i] = c.row * row[static_cast<std::size_t>(columns[i])];
      }
      add(l, row, r, free.data(), c.residual * r, s);
    }
    // A row entry that is not finite leaves its square on the diagonal
    // not finite: J^T J and J^T r tell.
    for (std::size_t i = 0; i < l.triangle + l.m && jacobian; ++i) {
      ok = ok && std::isfinite(s[i]);
    }
    finite[static_cast<std::size_t>(b - 1)] = ok ? 1 : 0;
  });
  // The blocks in order.
  std::vector<double> total(l.size, 0.0);
  for (int b = 0; b < blocks; ++b) {
    const double* s = sums.data() + static_cast<std::size_t>(b) * l.size;
    for (std::size_t i = 0; i < l.size; ++i) total[i] = total[i] + s[i];
  }
  NormalEquations out;
  out.m = static_cast<int>(l.m);
  out.jtj.assign(l.m * l.m, 0.0);
  const double* t = total.data();
  for (std::size_t i = 0; i < l.m; ++i) {
    for (std::size_t q = i; q < l.m; ++q) {
      out.jtj[i * l.m + q] = out.jtj[q * l.m + i] = t[q - i];
    }
    t += l.m - i;
  }
  out.jtr.assign(total.begin() + static_cast<long>(l.triangle),
                 total.begin() + static_cast<long>(l.triangle + l.m));
  out.full.assign(total.begin() + static_cast<long>(l.triangle + l.m),
                  total.begin() + static_cast<long>(l.triangle + l.m + l.width));
  out.losses = total[l.triangle + l.m + l.width];
  out.squares = total[l.triangle + l.m + l.width + 1];
  out.finite = std::all_of(finite.begin(), finite.end(),
                           [](char c) { return c != 0; }) &&
               std::isfinite(out.losses);
  return out;
}

}  // namespace tarnel
