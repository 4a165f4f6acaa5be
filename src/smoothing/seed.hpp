// Where the lambda search of a long unconstrained fit starts. Each lambda
// of a fit with a knot at every point is a pass of rotations over all of
// them, and the search from the grid's top spends most of its solves
// descending through fits that are lines or nearly so. On a few thousand
// knots at quantiles of the data the same search costs next to nothing, and
// since GCV chooses a curve far smoother than that many knots allow, the
// coarse choice lands within a decade of the fine one; the fine search then
// starts beside it (and still brackets its own minimum, see search.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "smoothing/basis.hpp"

namespace velarix::smoothing {

// The segments of a long fit's coarse knots (at quantiles of the distinct
// x), on which the unconstrained search finds its seed and a shape its
// lambda and first bounds (see smoothing.cpp).
inline constexpr std::uint64_t kCoarseSegments = 2000;

// The lambda (internal units) that GCV chooses for the unconstrained fit of
// the data on coarse knots, for a fit of `segments` segments when that is
// many more; nothing otherwise, or when no coarse lambda could be solved.
// `points` counts the data of positive weight.
std::optional<double> coarse_lambda(const Data& data, const Units& units, double tie,
                                    double points, std::uint64_t segments);

}  // namespace velarix::smoothing
