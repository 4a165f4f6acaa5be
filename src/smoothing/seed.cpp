#include "smoothing/seed.hpp"

#include <limits>

#include "smoothing/active_set.hpp"
#include "smoothing/coordinates.hpp"
#include "smoothing/data.hpp"
#include "smoothing/search.hpp"

namespace velarix::smoothing {
namespace {

// The coarse knots are few enough that the coarse search is a small share
// of one fine solve, and ten times the degrees of freedom GCV gives the
// long records measured (30 to 200), so that the coarse fit is not held
// back. A fit is seeded only from this many segments on: below, the search
// from the top costs little, and a fit is the one it has always been.
constexpr std::uint64_t kSeededFrom = 20 * kCoarseSegments;
// A coarse choice of more degrees of freedom than this seeds nothing: the
// coarse knots may be what holds it there.
constexpr double kMostFreedom = kCoarseSegments / 10.0;

}  // namespace

std::optional<double> coarse_lambda(const Data& data, const Units& units, double tie,
                                    double points, std::uint64_t segments) {
  if (segments < kSeededFrom) return std::nullopt;
  const Doubles breakpoints = chosen_breakpoints(data, tie, kCoarseSegments);
  Doubles internal(breakpoints.size());
  for (std::size_t j = 0; j < internal.size(); ++j) internal[j] = units.u(breakpoints[j]);
  const Basis basis(std::move(internal));
  const NormalEquations normal = assemble(basis, data, units, {});
  const Band penalty = basis.penalty_band();
  const Doubles greville = basis.greville();
  const Coordinates free(basis, Shape::none);
  const Programme programme{&basis,   &free,  &normal, nullptr,
                            &penalty, greville, points, normal.band.trace() / penalty.trace()};
  const std::optional<Solution> choice = choose_lambda(programme, {});
  if (!choice || !(choice->gcv < std::numeric_limits<double>::infinity())) return std::nullopt;
  // A choice near what the coarse knots can bend says little of the fine one.
  if (choice->edf > kMostFreedom) return std::nullopt;
  // Nor does a line-like one: a signal finer than the coarse knots may
  // stand behind its plateau, which the fine grid probes for.
  Workspace work;
  const std::optional<Solution> line = solve_at(programme, line_lambda(programme), {}, work);
  if (!line || on_plateau(*choice, line->rss)) return std::nullopt;
  return choice->lam;
}

}  // namespace velarix::smoothing
