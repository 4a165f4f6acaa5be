"""Compares the smoother's GCV fit with scipy's make_smoothing_spline.

Both minimise sum w (y - g)^2 + lam * integral g''^2 over the cubic splines
with a knot at every x, and both choose lam by GCV, so they should agree.
For each record it prints, as shares of the range of y: the gap between the
two GCV fits, and the gap between the fits at one lam (scipy's choice, found
by matching its GCV fit with fits at given lam). Then the GCV score of both
choices, computed from scipy's own fits (the trace of its hat matrix from
its fits of the unit vectors): where the GCV fits differ, the score says
which lam is the better choice by the criterion both claim.

    PYTHONPATH=build/python /usr/bin/python3 scripts/smooth_scipy.py [--quick]
"""

import sys

import numpy as np
from scipy.interpolate import make_smoothing_spline
from scipy.optimize import minimize_scalar

import velarix


def records(quick):
    rng = np.random.default_rng(20261211)
    sizes = (100, 300) if quick else (100, 300, 1000)
    for n in sizes:
        x = np.sort(rng.uniform(0, 10, n))
        yield f"sine n={n}", x, np.sin(x) + 0.2 * rng.standard_normal(n)
        yield f"exp n={n}", x, np.exp(x / 4) + 0.5 * rng.standard_normal(n)
        yield f"steps n={n}", x, np.tanh(5 * (x - 3)) + np.tanh(5 * (x - 7)) + 0.1 * rng.standard_normal(n)


def scipy_lam(x, y, fit, grid):
    """The lam whose fixed-lam fit is scipy's GCV fit."""
    target = fit(grid)

    def gap(log_lam):
        return np.abs(make_smoothing_spline(x, y, lam=10.0 ** log_lam)(grid) - target).max()

    coarse = min(np.arange(-12, 8, 0.25), key=gap)
    found = minimize_scalar(gap, bounds=(coarse - 0.25, coarse + 0.25), method="bounded",
                            options={"xatol": 1e-12})
    return 10.0 ** found.x


def scipy_gcv(x, y, lam):
    """GCV of scipy's fit at lam: n |y - A y|^2 / (n - tr A)^2, A from its own fits."""
    n = x.size
    trace = sum(make_smoothing_spline(x, np.eye(n)[i], lam=lam)(x[i]) for i in range(n))
    residual = y - make_smoothing_spline(x, y, lam=lam)(x)
    return n * residual @ residual / (n - trace) ** 2


def main(quick):
    print(f"{'record':<14} {'GCV fits gap':>13} {'same-lam gap':>13} {'lam ours':>11} "
          f"{'lam scipy':>11} {'GCV(ours)/GCV(scipy), scipy fits':>34}")
    for name, x, y in records(quick):
        grid = np.linspace(x[0], x[-1], 2001)
        span = np.ptp(y)
        ours = velarix.smooth(x, y)
        theirs = make_smoothing_spline(x, y)
        lam = scipy_lam(x, y, theirs, grid)
        same = velarix.smooth(x, y, lam=lam)
        ratio = scipy_gcv(x, y, ours.smoothing.lam) / scipy_gcv(x, y, lam)
        print(f"{name:<14} {np.abs(ours(grid) - theirs(grid)).max() / span:>13.1e} "
              f"{np.abs(same(grid) - make_smoothing_spline(x, y, lam=lam)(grid)).max() / span:>13.1e} "
              f"{ours.smoothing.lam:>11.4g} {lam:>11.4g} {ratio:>34.12f}")


if __name__ == "__main__":
    main("--quick" in sys.argv[1:])
