// One shape's programme over lambda: the choice of lambda by the
// generalised cross-validation score of the fits (see active_set.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "smoothing/active_set.hpp"

namespace velarix::smoothing {

// The fit at the lambda of least GCV score: a logarithmic grid around the
// data's own scale of lambda, from the top down to its first point at or
// below `lowest` (internal units; 0 for the whole grid), then a bracketing
// search on log lambda. `start` warm-starts the first solve (the bounds a
// previous robust pass held). With a `seed` (a lambda close to the choice,
// internal units), an unconstrained stacked search brackets the minimum
// from the seed outwards instead of descending the grid from its top.
// Nothing when no lambda could be solved.
// The grid's top: a lambda at which the fit is the least-squares line, or
// nearly.
double line_lambda(const Programme& programme);

// Whether a best fit explains hardly more than the line (a residual within
// 1 % of the line's `line_rss`): then it may stand on a plateau of line-like
// fits above a signal the fits have not resolved yet (a fast oscillation),
// whose score rises with edf alone.
bool on_plateau(const Solution& best, double line_rss);

std::optional<Solution> choose_lambda(const Programme& programme,
                                      std::span<const std::uint8_t> start, double lowest = 0,
                                      std::optional<double> seed = std::nullopt);

}  // namespace velarix::smoothing
