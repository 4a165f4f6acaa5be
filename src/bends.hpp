// What counts as a bend of the data at a knot: a change of secant slope
// beyond the rounding the secants carry. The methods that keep a shape read
// their convexity from these changes, so they share one account of it.
#pragma once

#include <cmath>
#include <limits>

namespace velarix {

// A change of secant slope within this fraction of the secants is rounding
// noise of the secants, not a convexity: straight data stay straight.
inline constexpr double kBendTolerance = 1e-12;
// A secant (y1 - y0) / h carries the rounding of both values: about this
// many ulps of the larger one over the width, so that a straight run of long
// rows (where the values are large beside their steps) is straight, and a
// dense table of a smooth curve far from 0 bends nowhere its last digits do.
inline constexpr double kSecantUlps = 2;
// and that of its width: knots given in calendar years or timestamps hold
// their positions to an ulp of |x|, so a width, exact as the difference of
// the two doubles, is the intended one only to this many ulps of the larger
// knot, and a secant to that share of itself. Data shifted anywhere then bend
// where their shift to 0 does.
inline constexpr double kKnotUlps = 2;

// The gap from |v| to the next double above it.
inline double ulp_above(double v) {
  v = std::fabs(v);
  return std::nextafter(v, std::numeric_limits<double>::infinity()) - v;
}

// The rounding that the change s1 - s0 of the secants at a knot inherits,
// with widths h0 and h1 on its two sides and far_x, far_y the largest |x| and
// |y| of the knot and its two neighbours.
inline double inherited_rounding(double far_x, double far_y, double s0, double s1, double h0,
                                 double h1) {
  return kKnotUlps * ulp_above(far_x) * (std::fabs(s0) / h0 + std::fabs(s1) / h1) +
         kSecantUlps * ulp_above(far_y) * (1 / h0 + 1 / h1);
}

}  // namespace velarix
