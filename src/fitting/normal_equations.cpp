#include "fitting/normal_equations.h"

#include <ceres/loss_function.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// n doubles of v (which has 4 more) from a 32-byte boundary on.
std::span<double> aligned_span(std::vector<double>& v, std::size_t n) {
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  const std::size_t skip = ((32 - at % 32) % 32) / sizeof(double);
  return {v.data() + skip, n};
}

// Columns rounded up to whole vectors of four: a block's rows are kept
// that wide, the rest zero, so that its sums run in whole vectors.
std::size_t padded(std::size_t columns) { return (columns + 3) / 4 * 4; }

using Lanes = double __attribute__((vector_size(32)));

// out[c] += sum over points k, in order, of coef[k cs] x[k xs + c] for the
// 4 V columns c from out: the points' products added one after the other,
// each column on its own lane, the running sums kept in registers.
template <int V>
TARNEL_INLINE void add_products_of(const double* x, std::size_t xs,
                                   const double* coef, std::size_t cs,
                                   std::size_t count, double* out) {
  Lanes sum[V];
  for (int v = 0; v < V; ++v) std::memcpy(&sum[v], out + 4 * v, sizeof(Lanes));
  for (std::size_t k = 0; k < count; ++k) {
    const double b = coef[k * cs];
    const Lanes factor = {b, b, b, b};
    const double* xk = x + k * xs;
    for (int v = 0; v < V; ++v) {
      Lanes xv;
      std::memcpy(&xv, xk + 4 * v, sizeof(Lanes));
      sum[v] = factor * xv + sum[v];
    }
  }
  for (int v = 0; v < V; ++v) std::memcpy(out + 4 * v, &sum[v], sizeof(Lanes));
}

// The same over `columns` columns (a multiple of four), four vectors at a
// time.
TARNEL_INLINE void add_products(std::size_t columns, const double* x,
                                std::size_t xs, const double* coef,
                                std::size_t cs, std::size_t count,
                                double* out) {
  for (std::size_t c = 0; c < columns;) {
    const std::size_t vectors = std::min<std::size_t>((columns - c) / 4, 4);
    const double* xc = x + c;
    double* to = out + c;
    switch (vectors) {
      case 4: add_products_of<4>(xc, xs, coef, cs, count, to); break;
      case 3: add_products_of<3>(xc, xs, coef, cs, count, to); break;
      case 2: add_products_of<2>(xc, xs, coef, cs, count, to); break;
      default: add_products_of<1>(xc, xs, coef, cs, count, to); break;
    }
    c += 4 * vectors;
  }
}

// A block's sums s (see Layout; s starts at zero), each sum over the
// points in order: their wide rows (`stride` apart) times their
// residuals r into the full gradient, the corrected free rows `free`
// (padded(m) apart) times the corrected residuals rc into J^T r, and
// their products into J^T J. All are made on whole vectors in `scratch`
// (stride + padded(m) + padded(m)^2, zero), J^T J as a square from each
// row's diagonal vector on, and then copied to s, J^T J's upper triangle.
TARNEL_INLINE void add_block_body(const Layout& l, std::size_t count,
                                  const double* rows, std::size_t stride,
                                  const double* r, const double* free,
                                  const double* rc, double* scratch,
                                  double* s) {
  const std::size_t mp = padded(l.m);
  double* full = scratch;
  double* jtr = full + stride;
  double* square = jtr + mp;
  add_products(stride, rows, stride, r, 1, count, full);
  add_products(mp, free, mp, rc, 1, count, jtr);
  for (std::size_t i = 0; i < l.m; ++i) {
    const std::size_t from = i / 4 * 4;
    add_products(mp - from, free + from, mp, free + i, mp, count,
                 square + i * mp + from);
  }
  double* t = s;
  for (std::size_t i = 0; i < l.m; ++i) {
    for (std::size_t q = i; q < l.m; ++q) t[q - i] = square[i * mp + q];
    t += l.m - i;
  }
  std::copy(jtr, jtr + l.m, s + l.triangle);
  for (std::size_t c = 0; c < l.width; ++c) {
    s[l.triangle + l.m + c] = full[wide_column(c)];
  }
}

void add_block_plain(const Layout& l, std::size_t count, const double* rows,
                     std::size_t stride, const double* r, const double* free,
                     const double* rc, double* scratch, double* s) {
  add_block_body(l, count, rows, stride, r, free, rc, scratch, s);
}

#ifdef TARNEL_SUMS_AVX2
// Four lanes wide; no product is fused, so the same bits.
TARNEL_AVX2 void add_block_avx2(const Layout& l, std::size_t count,
                                const double* rows, std::size_t stride,
                                const double* r, const double* free,
                                const double* rc, double* scratch, double* s) {
  add_block_body(l, count, rows, stride, r, free, rc, scratch, s);
}
#endif

using AddBlock = void (*)(const Layout&, std::size_t, const double*,
                          std::size_t, const double*, const double*,
                          const double*, double*, double*);

AddBlock add_block() {
#ifdef TARNEL_SUMS_AVX2
  if (kSumsHaveAvx2) return add_block_avx2;
#endif
  return add_block_plain;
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
  const AddBlock add = add_block();
  // The block's sums add up the wide rows' spare and scratch columns too,
  // and drop them.
  const std::size_t stride = wide_row_width(g), mp = padded(l.m);
  std::vector<std::size_t> wide_columns(l.m);
  for (std::size_t i = 0; i < l.m; ++i) {
    wide_columns[i] = wide_column(static_cast<std::size_t>(columns[i]));
  }
  for_each_point(blocks, [&](int b) {
    double* s = sums.data() + static_cast<std::size_t>(b - 1) * l.size;
    double& losses = s[l.triangle + l.m + l.width];
    double& squares = s[l.triangle + l.m + l.width + 1];
    const int start = (b - 1) * per + 1, last = std::min(b * per, n);
    const std::size_t count = static_cast<std::size_t>(last - start + 1);
    if (!jacobian) {
      bool ok = true;
      for (int k = start; k <= last; ++k) {
        const double r =
            std::sqrt(g.w(k)) * (model_energy(form, k, g) - g.e(k));
        ok = ok && std::isfinite(r);
        losses = correct(loss, r).rho + losses;
        squares = r * r + squares;
      }
      finite[static_cast<std::size_t>(b - 1)] = ok ? 1 : 0;
      return;
    }
    // The block's residuals and rows at once, their exponentials batched;
    // the rows and the corrected free rows padded to whole vectors.
    thread_local std::vector<double> residuals, block_rows, free, corrected,
        scratch;
    residuals.resize(count);
    // Whole vectors on 32-byte boundaries: a vector split across cache
    // lines is slow to add to.
    block_rows.resize(count * stride + 4);
    const std::span<double> wide_rows = aligned_span(block_rows, count * stride);
    free.assign(count * mp, 0.0);
    corrected.resize(count);
    scratch.assign(stride + mp + mp * mp, 0.0);
    rows.run_wide(start, last, residuals, wide_rows);
    bool ok = true;
    for (std::size_t at = 0; at < count; ++at) {
      const double r = residuals[at];
      const double* row = wide_rows.data() + at * stride;
      const Correction c = correct(loss, r);
      losses = c.rho + losses;
      squares = r * r + squares;
      ok = ok && std::isfinite(r);
      double* f = free.data() + at * mp;
      for (std::size_t i = 0; i < l.m; ++i) {
        f[i] = c.row * row[wide_columns[i]];
      }
      corrected[at] = c.residual * r;
    }
    add(l, count, wide_rows.data(), stride, residuals.data(), free.data(),
        corrected.data(), scratch.data(), s);
    // A row entry that is not finite leaves its square on the diagonal
    // not finite: J^T J and J^T r tell.
    for (std::size_t i = 0; i < l.triangle + l.m; ++i) {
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
