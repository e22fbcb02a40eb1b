#!/usr/bin/env python3
"""Expected saturation mixing ratios over liquid water and ice, both formula sets.

Written from the formulas alone (8-byte arithmetic, standard library), independent of the
model code; prints the C++ table rows used in test_thermo.cpp.
"""
import math

EPS = 287.04 / 461.5  # Rd/Rv


def std(p, t, a, b):
    es = 611.2 * math.exp(a * (t - 273.15) / (t - b))
    return EPS * es / (p - es)


def lfo(p, t, a, c, b):
    # es neglected against p; c = a (273.15 - b), so the exponent vanishes at freezing
    return 380.0 * math.exp(a - c / (t - b)) / p


POINTS = [(1, 100000.0, 273.15), (4, 100000.0, 273.15), (1, 100000.0, 300.0),
          (4, 100000.0, 300.0), (1, 100000.0, 250.0), (1, 50000.0, 253.15),
          (4, 50000.0, 253.15), (1, 85000.0, 310.0), (4, 85000.0, 310.0),
          (1, 30000.0, 230.0), (4, 30000.0, 230.0)]

for ptype, p, t in POINTS:
    if ptype == 4:
        ql, qi = lfo(p, t, 17.269388, 4097.853, 35.86), lfo(p, t, 21.87455, 5807.474, 7.66)
    else:
        ql, qi = std(p, t, 17.67, 29.65), std(p, t, 21.874557, 7.66)
    print("      {%d, %.1ff, %.2ff, %.5ef, %.5ef}," % (ptype, p, t, ql, qi))
