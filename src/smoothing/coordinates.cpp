/*
 * Maps between the shape's coordinates beta, whose bounds are plain sign constraints, and the
 * B-spline coefficients c of the curve with their slopes d and curvatures a. Coordinates builds c
 * from beta by cumulative sums in curve() and recovers beta by differences in curve_of() and
 * beta_of(). It also pulls the fit's gradient back through those sums, moves held bounds from a
 * coarse basis to a fine one, and turns a set of held bounds into a Reduction. A Reduction is the
 * sparse c = Z z that keeps the reduced normal equations banded.
 */
#include "smoothing/coordinates.hpp"

#include <algorithm>
#include <cmath>

namespace velarix::smoothing {

// Direction alone (m == 0, s != 0) gives slope coordinates with every beta_j for j >= 1 bounded.
// Anything else gives curvature coordinates. For example, decreasing convex (s = -1, m = 1) has s
// m < 0, so it anchors at the right end with sign_ = 1 and anchor_sign_ = -1. No shape (s = m = 0)
// anchors left with nothing bounded.
Coordinates::Coordinates(const Basis& basis, Shape shape) : basis_(basis) {
  const int s = direction(shape);
  const int m = curvature(shape);
  const std::size_t k = basis.size();
  bounded_.assign(k, 0);
  if (m == 0 && s != 0) {
    kind_ = Kind::slopes;
    sign_ = s;
    anchor_sign_ = s;
    for (std::size_t j = 1; j < k; ++j) bounded_[j] = 1;
  } else {
    // S' runs the way of S'' (s m > 0) from its left end, so that end has the
    // smaller magnitude in the direction s; otherwise the right end has.
    kind_ = s * m >= 0 ? Kind::curvature_left : Kind::curvature_right;
    sign_ = m == 0 ? 1 : m;
    anchor_sign_ = s == 0 ? 1 : s;
    // The anchor slope is bounded only with a direction, and the curvature values only with a
    // curvature sign.
    bounded_[1] = s != 0;
    for (std::size_t j = 2; j < k; ++j) bounded_[j] = m != 0;
  }
  // The penalty's form in a serves the bounds' gradient only.
  if (bounded_count() > 0) basis.hat_gram(g1_diagonal_, g1_upper_);
}

std::size_t Coordinates::bounded_count() const {
  std::size_t count = 0;
  for (const std::uint8_t b : bounded_) count += b;
  return count;
}

// Builds a first, then d from a, then c from d. Example: curvature_left, k = 4, unit steps, signs
// 1, beta = (1, 2, 3, 4) gives a = (3, 4), d = (2, 5, 9) and c = (1, 3, 8, 17).
Coefficients Coordinates::curve(std::span<const double> beta) const {
  const std::size_t k = size();
  const std::span<const double> slope_step = basis_.slope_steps();
  const std::span<const double> curvature_step = basis_.curvature_steps();
  Coefficients out{Doubles(k), Doubles(k - 1), Doubles(k - 2)};
  Doubles& c = out.c;
  Doubles& d = out.d;
  Doubles& a = out.a;
  switch (kind_) {
    case Kind::slopes:
      for (std::size_t j = 0; j + 1 < k; ++j) d[j] = sign_ * beta[j + 1];
      for (std::size_t j = 0; j + 2 < k; ++j) a[j] = (d[j + 1] - d[j]) / curvature_step[j];
      break;
    case Kind::curvature_left:
      for (std::size_t j = 0; j + 2 < k; ++j) a[j] = sign_ * beta[j + 2];
      d[0] = anchor_sign_ * beta[1];
      for (std::size_t j = 0; j + 2 < k; ++j) d[j + 1] = d[j] + curvature_step[j] * a[j];
      break;
    case Kind::curvature_right:
      for (std::size_t j = 0; j + 2 < k; ++j) a[j] = sign_ * beta[j + 2];
      d[k - 2] = anchor_sign_ * beta[1];
      // Walks leftward from the anchor at the right end, so each d_j needs d_{j+1} already set.
      for (std::size_t j = k - 2; j-- > 0;) d[j] = d[j + 1] - curvature_step[j] * a[j];
      break;
  }
  c[0] = beta[0];
  for (std::size_t j = 0; j + 1 < k; ++j) c[j + 1] = c[j] + slope_step[j] * d[j];
  return out;
}

// Inverts curve() by differences; c is moved into the result rather than copied.
Coefficients Coordinates::curve_of(Doubles c) const {
  const std::size_t k = c.size();
  const std::span<const double> slope_step = basis_.slope_steps();
  const std::span<const double> curvature_step = basis_.curvature_steps();
  Coefficients out{std::move(c), Doubles(k - 1), Doubles(k - 2)};
  for (std::size_t j = 0; j + 1 < k; ++j) out.d[j] = (out.c[j + 1] - out.c[j]) / slope_step[j];
  for (std::size_t j = 0; j + 2 < k; ++j) {
    out.a[j] = (out.d[j + 1] - out.d[j]) / curvature_step[j];
  }
  return out;
}

void Coordinates::beta_of(const Coefficients& curve, std::span<double> beta) const {
  const std::size_t k = size();
  beta[0] = curve.c[0];
  if (kind_ == Kind::slopes) {
    for (std::size_t j = 0; j + 1 < k; ++j) beta[j + 1] = sign_ * curve.d[j];
    return;
  }
  // sign_ and anchor_sign_ are ±1, so multiplying again undoes the multiplication in curve().
  beta[1] = anchor_sign_ * (kind_ == Kind::curvature_left ? curve.d[0] : curve.d[k - 2]);
  for (std::size_t j = 0; j + 2 < k; ++j) beta[j + 2] = sign_ * curve.a[j];
}

// A slope is a difference of two c over s_j, so it scales as c_size / s_j. A curvature value takes
// the two neighbouring slope differences over e_j.
void Coordinates::beta_scales(double c_size, std::span<double> out) const {
  const std::size_t k = size();
  const std::span<const double> s = basis_.slope_steps();
  const std::span<const double> e = basis_.curvature_steps();
  out[0] = c_size;
  if (kind_ == Kind::slopes) {
    for (std::size_t j = 0; j + 1 < k; ++j) out[j + 1] = c_size / s[j];
    return;
  }
  out[1] = c_size / (kind_ == Kind::curvature_left ? s[0] : s[k - 2]);
  for (std::size_t j = 0; j + 2 < k; ++j) {
    out[j + 2] = c_size * (1 / s[j] + 1 / s[j + 1]) / e[j];
  }
}

// With c_0 = beta_0, c_{i+1} = c_i + s_i d_i, the derivative along d_l is
// s_l times the sum of g beyond l; a curvature coordinate moves every d on
// the far side of it from the anchor by e_j.
void Coordinates::transpose(std::span<const double> g, std::span<double> out) const {
  const std::size_t k = size();
  const std::span<const double> s = basis_.slope_steps();
  const std::span<const double> e = basis_.curvature_steps();
  // out[l + 1] holds the derivative along d_l for now.
  double suffix = 0;
  // Running suffix sums from the right: out[i] ends as s_{i-1} times the sum of g over i and
  // beyond. For example, g = (1, 2, 3) with unit steps gives out = (6, 5, 3).
  for (std::size_t i = k; i-- > 1;) {
    suffix += g[i];
    out[i] = s[i - 1] * suffix;
  }
  // c_0 shifts every coefficient, so its derivative is the sum of all of g.
  out[0] = suffix + g[0];
  if (kind_ == Kind::slopes) {
    for (std::size_t l = 1; l < k; ++l) out[l] *= sign_;
    return;
  }
  // The anchor slope shifts every d by the same amount, so its derivative is the sum of all
  // d-derivatives. It is summed here, before the loops below overwrite them.
  double total = 0;
  for (std::size_t l = 1; l < k; ++l) total += out[l];
  if (kind_ == Kind::curvature_left) {
    // beta_{j+2}: e_j times the sum over l >= j + 1 (out[l + 1]).
    double tail = 0;
    for (std::size_t j = k - 2; j-- > 0;) {
      tail += out[j + 2];
      out[j + 2] = sign_ * e[j] * tail;
    }
  } else {
    // beta_{j+2}: -e_j times the sum over l <= j (out[l + 1], each read
    // before its place is written).
    double head = 0;
    double next = out[1];
    for (std::size_t j = 0; j + 2 < k; ++j) {
      head += next;
      next = out[j + 2];
      out[j + 2] = -sign_ * e[j] * head;
    }
  }
  // Written last because the right-anchored loop still reads out[1] as the derivative along d_0.
  out[1] = anchor_sign_ * total;
}

// On curvature coordinates the penalty's derivative along beta_{j+2} is sign_ times (lam G1 a)_j.
// On slope coordinates it goes to d_j and d_{j+1} by the chain rule through a_j.
void Coordinates::gradient(std::span<const double> g, const Coefficients& curve, double lam,
                           std::span<double> out) const {
  transpose(g, out);
  const std::size_t rows = curve.a.size();
  // p = lam G1 a, G1 the hat functions' Gram matrix.
  auto penalty = [&](std::size_t j) {
    double v = g1_diagonal_[j] * curve.a[j];
    if (j > 0) v += g1_upper_[j - 1] * curve.a[j - 1];
    if (j + 1 < rows) v += g1_upper_[j] * curve.a[j + 1];
    return lam * v;
  };
  const std::span<const double> e = basis_.curvature_steps();
  if (kind_ != Kind::slopes) {
    for (std::size_t j = 0; j < rows; ++j) out[j + 2] += sign_ * penalty(j);
    return;
  }
  // a_j = (d_{j+1} - d_j) / e_j.
  for (std::size_t j = 0; j < rows; ++j) {
    // a_j rises by 1/e_j per unit of d_{j+1} and falls by the same per unit of d_j.
    const double pj = penalty(j) / e[j];
    out[j + 1] -= sign_ * pj;
    out[j + 2] += sign_ * pj;
  }
}

// The transpose applies sign_, anchor_sign_ and the right anchor's minus; fabs strips those signs
// from the result.
void Coordinates::gradient_scales(std::span<const double> g, std::span<double> out) const {
  transpose(g, out);
  for (double& v : out) v = std::fabs(v);
}

// Slope coordinate j is d_{j-1}, between c_{j-1} and c_j. Curvature coordinate j is a_{j-2}, at
// breakpoint j - 2.
double Coordinates::place(std::size_t j, std::span<const double> greville) const {
  if (kind_ == Kind::slopes) return (greville[j - 1] + greville[j]) / 2;
  return basis_.breakpoints()[j - 2];
}

Vector<std::uint8_t> Coordinates::held_from(const Coordinates& coarse,
                                            std::span<const std::uint8_t> held,
                                            std::span<const double> greville,
                                            std::span<const double> coarse_greville) const {
  const std::size_t k = size();
  const std::size_t kc = coarse.size();
  Vector<std::uint8_t> out(k, 0);
  const std::size_t from = kind_ == Kind::slopes ? 1 : 2;
  if (kind_ != Kind::slopes) out[1] = bounded_[1] && held[1];
  // lo only moves rightward as j increases, so the whole scan is a single merge of the two place
  // sequences.
  std::size_t lo = from;  // the last coarse place at or left of the fine one, or the first
  for (std::size_t j = from; j < k; ++j) {
    if (!bounded_[j]) continue;
    const double t = place(j, greville);
    while (lo + 1 < kc && coarse.place(lo + 1, coarse_greville) <= t) ++lo;
    // On an exact match hi stays at lo; otherwise the fine place lies strictly between lo and lo +
    // 1. For example, coarse places 0, 1, 2 and t = 1.5 give lo = 1 and hi = 2.
    const std::size_t hi = lo + 1 < kc && coarse.place(lo, coarse_greville) < t ? lo + 1 : lo;
    out[j] = held[lo] && held[hi];
  }
  return out;
}

Reduction Coordinates::reduction(std::span<const std::uint8_t> held,
                                 std::span<const double> greville) const {
  const std::size_t k = size();
  Reduction z;
  bool any = false;
  for (std::size_t j = 1; j < k; ++j) any = any || (held[j] && bounded_[j]);
  // No bound is held, so Z is the identity and the line is the Greville abscissae, viewed without
  // a copy.
  if (!any) {
    z.columns = k;
    z.identity_line = greville;
    return z;
  }
  z.identity = false;
  z.start.push_back(0);
  auto add_column = [&](std::size_t first) {
    z.first.push_back(first);
    z.line.push_back(0.0);
  };
  if (kind_ == Kind::slopes) {
    // Runs of coefficients tied by d_{i-1} = 0 (beta_i held).
    bool flat = false;
    // For example, k = 5 with beta_2 and beta_3 held gives the columns {0}, {1, 2, 3} and {4},
    // each with all entries 1. Each column's line value is the Greville abscissa of its first
    // coefficient.
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0 && held[i]) {
        flat = true;
      } else {
        if (i > 0) z.start.push_back(z.coef.size());
        add_column(i);
        z.line.back() = greville[i];
      }
      z.coef.push_back(1.0);
    }
    z.start.push_back(z.coef.size());
    z.columns = z.first.size();
    // A flat stretch makes the line no longer a null vector of the penalty.
    z.rank = flat ? 1 : 2;
    return z;
  }
  // Coefficient i is inside a run on one line when a_{i-1} = 0 (beta_{i+1}
  // held); the others are free, and those inside follow the two free ones
  // around them linearly in the Greville abscissa.
  z.straight.assign(k - 2, 0);
  for (std::size_t j = 0; j + 2 < k; ++j) z.straight[j] = held[j + 2] && bounded_[j + 2];
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < k; ++i) {
    // The two end coefficients are always free, so there are at least two columns.
    if (i == 0 || i + 1 == k || !held[i + 1]) free.push_back(i);
  }
  const std::size_t m = free.size();
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t f = free[p];
    // Column p is a hat in the Greville abscissa: it is 1 at its free coefficient and falls
    // linearly to 0 at the neighbouring free ones. For example, if coefficient 2 is not free and
    // lies between free 1 and 3, it gets (g3 - g2)/(g3 - g1) from column 1 and (g2 - g1)/(g3 - g1)
    // from column 3. These sum to 1.
    const std::size_t lo = p > 0 ? free[p - 1] + 1 : f;
    const std::size_t hi = p + 1 < m ? free[p + 1] : f + 1;  // exclusive
    add_column(lo);
    z.line.back() = greville[f];
    for (std::size_t i = lo; i < hi; ++i) {
      if (i < f) {
        const double left = greville[free[p - 1]];
        z.coef.push_back((greville[i] - left) / (greville[f] - left));
      } else if (i == f) {
        z.coef.push_back(1.0);
      } else {
        const double right = greville[free[p + 1]];
        z.coef.push_back((right - greville[i]) / (right - greville[f]));
      }
    }
    z.start.push_back(z.coef.size());
  }
  z.columns = m;
  // For left anchors the two columns merged are the first two (a = 0); otherwise they are the last
  // two (a = m - 2).
  if (held[1] && bounded_[1]) {
    // The anchor's slope is 0: its coefficient and the next free one are
    // equal, one column (the sum of theirs) for both.
    const std::size_t a = kind_ == Kind::curvature_left ? 0 : m - 2;
    const std::size_t lo = z.first[a];
    // The merged span runs from column a's first coefficient to column a+1's last. Entries at
    // shared coefficients are added together.
    const std::size_t hi = z.first[a + 1] + (z.start[a + 2] - z.start[a + 1]);
    Doubles merged(hi - lo, 0.0);
    for (std::size_t col = a; col <= a + 1; ++col) {
      for (std::size_t q = z.start[col]; q < z.start[col + 1]; ++q) {
        merged[z.first[col] + (q - z.start[col]) - lo] += z.coef[q];
      }
    }
    Doubles coef(z.coef.begin(), z.coef.begin() + static_cast<std::ptrdiff_t>(z.start[a]));
    coef.insert(coef.end(), merged.begin(), merged.end());
    coef.insert(coef.end(), z.coef.begin() + static_cast<std::ptrdiff_t>(z.start[a + 2]),
                z.coef.end());
    // removed counts the overlapping entries. For example, columns at coefficients 1..2 and 2..3
    // give 4 entries merged into 3, so the later starts shift down by 1.
    const std::size_t removed = (z.start[a + 2] - z.start[a]) - merged.size();
    std::vector<std::size_t> start(z.start.begin(), z.start.begin() + static_cast<std::ptrdiff_t>(a + 1));
    start.push_back(z.start[a] + merged.size());
    for (std::size_t col = a + 3; col < z.start.size(); ++col) start.push_back(z.start[col] - removed);
    z.coef = std::move(coef);
    z.start = std::move(start);
    z.first.erase(z.first.begin() + static_cast<std::ptrdiff_t>(a + 1));
    z.line.erase(z.line.begin() + static_cast<std::ptrdiff_t>(a + 1));
    z.columns = m - 1;
    // Only the constant remains a null vector of the penalty.
    z.rank = 1;
  }
  return z;
}

std::size_t Reduction::width() const {
  if (identity) return 3;
  std::size_t width = 0;
  std::size_t l = 0;
  for (std::size_t k = 0; k < columns; ++k) {
    const std::size_t last = first[k] + (start[k + 1] - start[k]) - 1;
    // first increases, so l never moves back. Columns l and k can meet in Z^T M Z only when l
    // starts within 3 of k's last coefficient.
    l = std::max(l, k);
    while (l + 1 < columns && first[l + 1] <= last + 3) ++l;
    width = std::max(width, l - k);
  }
  return width;
}

void Reduction::expand(std::span<const double> z, std::span<double> c) const {
  if (identity) {
    std::copy(z.begin(), z.end(), c.begin());
    return;
  }
  // Columns may share coefficients, so their contributions are added rather than assigned.
  std::fill(c.begin(), c.end(), 0.0);
  for (std::size_t k = 0; k < columns; ++k) {
    for (std::size_t q = start[k]; q < start[k + 1]; ++q) c[first[k] + (q - start[k])] += coef[q] * z[k];
  }
}

void Reduction::project(std::span<const double> c, std::span<double> z) const {
  if (identity) {
    std::copy(c.begin(), c.end(), z.begin());
    return;
  }
  for (std::size_t k = 0; k < columns; ++k) {
    double sum = 0;
    for (std::size_t q = start[k]; q < start[k + 1]; ++q) sum += coef[q] * c[first[k] + (q - start[k])];
    z[k] = sum;
  }
}

// Column k of M Z lies within 3 of column k's coefficients; entry (k, l) of
// Z^T M Z is column l of Z against it.
Band Reduction::reduce(const Band& m) const {
  if (identity) return m;
  const std::size_t w = width();
  Band out(columns, w);
  const std::size_t n = m.size;
  Doubles y(n, 0.0);
  // y is M times column k of Z, nonzero only within 3 of the column's coefficients.
  for (std::size_t k = 0; k < columns; ++k) {
    const std::size_t lo = first[k];
    const std::size_t len = start[k + 1] - start[k];
    const std::size_t y_lo = lo > 3 ? lo - 3 : 0;
    const std::size_t y_hi = std::min(n, lo + len + 3);
    for (std::size_t q = 0; q < len; ++q) {
      const std::size_t j = lo + q;
      const double zj = coef[start[k] + q];
      for (std::size_t i = (j > 3 ? j - 3 : 0); i < n && i <= j + 3; ++i) y[i] += m.at(i, j) * zj;
    }
    for (std::size_t l = k; l < columns && l <= k + w; ++l) {
      // Later columns start even further right, so none of them meets y.
      if (first[l] >= y_hi) break;
      double sum = 0;
      for (std::size_t q = start[l]; q < start[l + 1]; ++q) {
        const std::size_t i = first[l] + (q - start[l]);
        if (i >= y_lo && i < y_hi) sum += coef[q] * y[i];
      }
      out.upper(k, l) = sum;
    }
    // Clearing only the touched range leaves y zero for the next column without refilling all n
    // entries.
    std::fill(y.begin() + static_cast<std::ptrdiff_t>(y_lo), y.begin() + static_cast<std::ptrdiff_t>(y_hi), 0.0);
  }
  return out;
}

}  // namespace velarix::smoothing
