#!/usr/bin/env python3
"""Expected values of Getcecd.DragLawOfTheStrongerWindsBetweenItsBounds in
tests/unit/test_surface_bulk.cpp: over water the drag law cd = 1e-3 + 7e-5 (s10 - 5) and the
neutral log law z0 = 10 / (exp(0.4 / sqrt(cd)) - 1) solved together in double precision, the
10-m wind s10 = s1 ln((10 + z0)/z0) / ln((za + z0)/z0), passes until s10 changes by 0.001 m/s
or less, as the scheme does."""
import math


def solve(s1, za=50.0, z0=1e-4):
    ratio = lambda z: math.log((10 + z) / z) / math.log((za + z) / z)
    s10, prev = s1 * ratio(z0), -1.0
    while abs(s10 - prev) > 0.001:
        cd = min(max(1e-3 + 7e-5 * (s10 - 5), 1e-3), 2.4e-3)
        z0 = 10 / (math.exp(0.4 / math.sqrt(cd)) - 1)
        prev, s10 = s10, s1 * ratio(z0)
    return cd, z0, s10, 0.4 * s1 / math.log((za + z0) / z0)


for s1 in (12.0, 20.0):
    print('{%g, %.8g, %.8g, %.8g, %.8g},' % ((s1,) + solve(s1)))
