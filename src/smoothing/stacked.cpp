#include "smoothing/stacked.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velarix::smoothing {
namespace {

// One step of rotating the row x (entries at columns j .. j + w, right-hand
// side y) into the upper band r (width w: W, or the band's own for W = 0)
// with right-hand sides d: a nonzero leading entry is rotated against the
// band's row of column j, or fills that row when it is still empty (a
// filled row's leading entry is the nonzero norm a rotation left); then x
// moves on to column j + 1. False once nothing of x is left. Rows taken in
// the order of their first column never reach past the band's filled part,
// so a row costs at most w + 1 steps.
template <std::size_t W>
[[gnu::always_inline]] inline bool rotate_step(Band& r, std::span<double> d, std::size_t j,
                                               double* x, double& y) {
  const std::size_t k = r.size;
  const std::size_t w = W != 0 ? W : r.width;
  double* row = &r.data[(w + 1) * j];
  if (x[0] != 0) {
    if (row[0] == 0) {
      for (std::size_t l = 0; l <= w; ++l) row[l] = j + l < k ? x[l] : 0.0;
      d[j] = y;
      return false;
    }
    const double a = row[0];
    const double b = x[0];
    const double h = std::sqrt(a * a + b * b);
    const double c = a / h;
    const double s = b / h;
    for (std::size_t l = 0; l <= w; ++l) {
      const double rl = row[l];
      row[l] = c * rl + s * x[l];
      x[l] = c * x[l] - s * rl;
    }
    const double dj = d[j];
    d[j] = c * dj + s * y;
    y = c * y - s * dj;
  }
  bool rest = false;
  for (std::size_t l = 0; l < w; ++l) {
    x[l] = x[l + 1];
    rest = rest || x[l] != 0;
  }
  x[w] = 0;
  return rest && j + 1 < k;
}

template <std::size_t W>
void rotate_in(Band& r, std::span<double> d, std::size_t first, double* x, double y) {
  for (std::size_t j = first; rotate_step<W>(r, d, j, x, y); ++j) {
  }
}

// Rotates x and then p in, both starting at column `first`, column by column
// in step: each band row meets x's rotation before p's, as when x goes in
// whole first, so the result is the same to the bit; but the two rows'
// chains of dependent square roots and divisions overlap.
void rotate_pair_in(Band& r, std::span<double> d, std::size_t first, double x[4], double y,
                    double p[4], double q) {
  bool x_left = true;
  bool p_left = true;
  for (std::size_t j = first; x_left || p_left; ++j) {
    if (x_left) x_left = rotate_step<3>(r, d, j, x, y);
    if (p_left) p_left = rotate_step<3>(r, d, j, p, q);
  }
}

// The rotated band's pivots made positive (a row and its right-hand side
// change sign together), then z = R^-1 d (d may be z itself). False on a
// pivot that is zero or not finite, or a solution that is not finite.
bool finish(BandFactor& factor, std::span<double> d, std::span<double> z) {
  Band& r = factor.rows();
  const std::size_t k = r.size;
  const std::size_t slots = r.width + 1;
  for (std::size_t j = 0; j < k; ++j) {
    double* row = &r.data[slots * j];
    if (!(std::fabs(row[0]) > 0 && std::isfinite(row[0]))) return false;
    if (row[0] < 0) {
      for (std::size_t l = 0; l < slots; ++l) row[l] = -row[l];
      d[j] = -d[j];
    }
  }
  if (d.data() != z.data()) std::copy(d.begin(), d.end(), z.begin());
  factor.solve_upper(z);
  for (std::size_t i = 0; i < k; ++i) {
    if (!std::isfinite(z[i])) return false;
  }
  return true;
}

}  // namespace

DataFactor factor_data(const Basis& basis, const Data& data, const Units& units,
                       std::span<const double> weights) {
  const std::size_t k = basis.size();
  DataFactor out;
  out.r = Band(k, 3);
  out.d.assign(k, 0.0);
  for_each_point(basis, data, units, [&](std::size_t i, std::size_t segment, double u) {
    const double omega = weights.empty() ? units.omega(data.weight(i)) : weights[i];
    if (omega == 0) return;
    double b[4];
    basis.values(segment, u, b);
    const double root = std::sqrt(omega);
    double x[4] = {root * b[0], root * b[1], root * b[2], root * b[3]};
    rotate_in<3>(out.r, out.d, segment, x, root * units.v(data.y[i]));
  });
  out.usable = true;
  return out;
}

bool factor_stacked(const Basis& basis, const DataFactor& data, double lam, BandFactor& factor,
                    std::span<double> z) {
  const std::size_t k = basis.size();
  Band& r = factor.rows();
  r.size = k;
  r.width = 3;
  r.data.assign(4 * k, 0.0);
  // The right-hand sides are rotated in z, which the solve then overwrites.
  std::fill(z.begin(), z.end(), 0.0);
  const std::span<double> d = z;
  const std::span<const double> tau = basis.breakpoints();
  const std::span<const double> curvature = basis.curvature_steps();
  const std::size_t rows = curvature.size();
  // U of the hat functions' Gram matrix (h/3 from each side on the
  // diagonal, h/6 beside it), row by row.
  auto gram_diagonal = [&](std::size_t j) {
    double diagonal = 0;
    if (j > 0) diagonal += (tau[j] - tau[j - 1]) / 3;
    if (j + 1 < rows) diagonal += (tau[j + 1] - tau[j]) / 3;
    return diagonal;
  };
  const double root = std::sqrt(lam);
  double carried = 0;  // U_{j-1,j}^2
  for (std::size_t j = 0; j < k; ++j) {
    double x[4];
    for (int l = 0; l < 4; ++l) x[l] = data.r.data[4 * j + l];
    if (j >= rows) {
      rotate_in<3>(r, d, j, x, data.d[j]);
      continue;
    }
    const double pivot = gram_diagonal(j) - carried;
    if (!(pivot > 0)) return false;
    const double ujj = std::sqrt(pivot);
    const double ujn = j + 1 < rows ? (tau[j + 1] - tau[j]) / 6 / ujj : 0.0;
    carried = ujn * ujn;
    double a[3];
    double b[3] = {0, 0, 0};
    basis.curvature_row(j, a);
    if (j + 1 < rows) basis.curvature_row(j + 1, b);
    double p[4] = {root * (ujj * a[0]), root * (ujj * a[1] + ujn * b[0]),
                   root * (ujj * a[2] + ujn * b[1]), root * (ujn * b[2])};
    rotate_pair_in(r, d, j, x, data.d[j], p, 0.0);
  }
  return finish(factor, d, z);
}

// Row i of R_G and penalty row j both meet the coefficients from i (j) to
// i + 3, hence the columns of Z from the first whose coefficients reach i:
// taken in the order of i, their first columns never decrease, as the
// rotations need.
bool factor_reduced(const Basis& basis, const DataFactor& data, const Reduction& reduction,
                    double lam, BandFactor& factor, std::span<double> z) {
  const std::size_t k = basis.size();
  const std::size_t m = reduction.columns;
  const std::size_t w = reduction.width();
  Band& r = factor.rows();
  r.size = m;
  r.width = w;
  r.data.assign((w + 1) * m, 0.0);
  Doubles d(m, 0.0);
  const std::span<const double> tau = basis.breakpoints();
  const std::span<const double> s = basis.slope_steps();
  const std::span<const double> e = basis.curvature_steps();
  const std::size_t rows = e.size();
  const std::vector<std::size_t>& first = reduction.first;
  const std::vector<std::size_t>& start = reduction.start;
  const auto last = [&](std::size_t col) { return first[col] + (start[col + 1] - start[col]) - 1; };
  // Z's entry (i, col), 0 off the column's coefficients.
  const auto entry = [&](std::size_t i, std::size_t col) {
    return i >= first[col] && i <= last(col) ? reduction.coef[start[col] + (i - first[col])] : 0.0;
  };
  // S'' at breakpoint j of column col's curve, as curve_of() differences.
  const auto second = [&](std::size_t j, std::size_t col) {
    if (j >= rows || (!reduction.straight.empty() && reduction.straight[j])) return 0.0;
    const double z0 = entry(j, col);
    const double z1 = entry(j + 1, col);
    const double z2 = entry(j + 2, col);
    return ((z2 - z1) / s[j + 1] - (z1 - z0) / s[j]) / e[j];
  };
  const double root = std::sqrt(lam);
  std::vector<double> x(w + 1);
  std::size_t low = 0;  // the first column whose coefficients reach i
  double carried = 0;   // U_{j-1,j}^2
  for (std::size_t i = 0; i < k; ++i) {
    while (low + 1 < m && last(low) < i) ++low;
    std::size_t high = low;  // one past the last column meeting i .. i + 3
    while (high < m && first[high] <= i + 3) ++high;
    std::fill(x.begin(), x.end(), 0.0);
    const double* g = &data.r.data[4 * i];
    for (std::size_t col = low; col < high; ++col) {
      double sum = 0;
      for (std::size_t l = 0; l < 4 && i + l < k; ++l) sum += g[l] * entry(i + l, col);
      x[col - low] = sum;
    }
    rotate_in<0>(r, d, low, x.data(), data.d[i]);
    if (i >= rows) continue;
    double diagonal = (i > 0 ? (tau[i] - tau[i - 1]) / 3 : 0.0) +
                      (i + 1 < rows ? (tau[i + 1] - tau[i]) / 3 : 0.0);
    const double pivot = diagonal - carried;
    if (!(pivot > 0)) return false;
    const double uii = std::sqrt(pivot);
    const double uin = i + 1 < rows ? (tau[i + 1] - tau[i]) / 6 / uii : 0.0;
    carried = uin * uin;
    std::fill(x.begin(), x.end(), 0.0);
    for (std::size_t col = low; col < high; ++col) {
      x[col - low] = root * (uii * second(i, col) + uin * second(i + 1, col));
    }
    rotate_in<0>(r, d, low, x.data(), 0.0);
  }
  return finish(factor, d, z);
}

}  // namespace velarix::smoothing
