// The unconstrained fit as the least-squares problem it is, without the
// penalty's matrix: minimise
//   | W^1/2 (B c - v) |^2 + lam | U D2 c |^2,
// D2 the map from c to S'' at the breakpoints and U^T U the hat functions'
// Gram matrix (so |U D2 c|^2 = integral S''^2). The banded penalty P =
// D2^T U^T U D2 has entries growing as gap^-3 whose rounding, applied to a
// smooth curve, is far larger than the curve's own penalty once there are
// ten thousand knots and more (on 10^5 quasi-uniform knots the assembled P
// returned 9 times the penalty of sin(3 u) + u, and a negative one at 10^6),
// so normal equations with P in them choose lambda on rounding. Here the rows
// of W^1/2 B and of sqrt(lam) U D2 are rotated into the upper band factor R
// of R^T R = G + lam P by Givens rotations, whose rounding is relative to
// the rows themselves (U D2 grows as gap^-3/2 only), and R is the factor a
// BandFactor holds.
#pragma once

#include <cstddef>
#include <span>

#include "memory.hpp"
#include "smoothing/banded.hpp"
#include "smoothing/basis.hpp"
#include "smoothing/coordinates.hpp"

namespace velarix::smoothing {

// The rows of the data rotated into an upper band (width 3), once per fit:
// R_G with R_G^T R_G = G, and d = Q^T W^1/2 v on R_G's rows.
struct DataFactor {
  Band r;
  Doubles d;
  bool usable = false;
};

// `weights` replaces the data's (scaled) weights when not empty, as in
// assemble().
DataFactor factor_data(const Basis& basis, const Data& data, const Units& units,
                       std::span<const double> weights = {});

// The factor at lam: the data's factor with the penalty's rows rotated in,
// as a BandFactor, and z = R^-1 (d extended by the penalty rows' rotations),
// the minimiser. False when a pivot of R is not usable.
bool factor_stacked(const Basis& basis, const DataFactor& data, double lam, BandFactor& factor,
                    std::span<double> z);

// The same least-squares problem on the curves c = Z z of a reduction (some
// of a shape's bounds held): the rows of R_G Z and of sqrt(lam) U D2 Z
// rotated into an upper band of the reduction's width, whose square is
// Z^T (G + lam P) Z with neither G nor P formed, and z its minimiser. The
// rows of D2 Z are the second differences of Z's columns, the differences
// taken as curve_of() takes them (inside a run of equal coefficients they
// vanish exactly), and zero outright where the reduction makes S'' vanish.
// False when a pivot of R is not usable.
bool factor_reduced(const Basis& basis, const DataFactor& data, const Reduction& reduction,
                    double lam, BandFactor& factor, std::span<double> z);

}  // namespace velarix::smoothing
