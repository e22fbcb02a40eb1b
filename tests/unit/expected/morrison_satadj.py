#!/usr/bin/env python3
"""Expected end states of the two-moment scheme's saturation adjustment at constant density
(eqtset 2): vapour at the liquid saturation value of the new temperature and of the pressure
of the ideal gas at the fixed density, the temperature changed by (Lv(T0) - Rv T0) / cv_m per
unit condensed, cv_m from the entry vapour, liquid (cloud, rain) and ice (cloud ice, snow,
graupel). Solved by bisection on the condensed amount in 8-byte arithmetic, from the formulas
alone (no Newton step); prints the C++ rows of test_morrison_column.cpp.
"""
import math

from bisection import condensed

RD, RV, CV, CVV, CPL, CPI = 287.04, 461.5, 718.66, 1408.5, 4190.0, 2106.0
LV1, LV2 = 3134708.0, 2320.0


def qsat(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return 0.62197185 * es / (p - es)


def adjust(t, rho, qv, qc, qr, qi, qs, qg):
    cvm = CV + CVV * qv + CPL * (qc + qr) + CPI * (qi + qs + qg)
    a = (LV1 - LV2 * t - RV * t) / cvm

    def excess(d):  # vapour above saturation after condensing d
        tn, qn = t + a * d, qv - d
        return qn - qsat(rho * tn * (RD + RV * qn), tn)

    d = condensed(excess, -qc, qv)
    tn, qn = t + a * d, qv - d
    return qn, qc + d, tn, rho * tn * (RD + RV * qn)


CASES = [  # T, rho, qv, qc, qr, qi, qs, qg
    (290.0, 1.1, 0.0135, 0.0, 0.0, 0.0, 0.0, 0.0),      # supersaturated, no cloud yet
    (290.0, 1.1, 0.0135, 0.0, 0.012, 0.0, 0.0, 0.0),    # the same in heavy rain
    (275.0, 1.0, 0.0055, 1.0e-4, 0.0, 1.0e-4, 5.0e-3, 5.0e-3),  # with snow and graupel
    (285.0, 1.1, 0.0095, 1.0e-3, 0.0, 0.0, 0.0, 0.0),   # subsaturated: part of the cloud
    (285.0, 1.1, 0.0085, 2.0e-4, 0.0, 0.0, 0.0, 0.0),   # all of the cloud evaporates
    (285.0, 1.1, 0.0085, 2.0e-4, 0.012, 0.0, 0.0, 0.0),  # the same in heavy rain
    (275.0, 1.0, 0.004, 2.0e-4, 0.0, 0.0, 5.0e-3, 5.0e-3),  # the same with snow and graupel
]


def f(x):
    t = "%.9g" % x
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


if __name__ == "__main__":
    for c in CASES:
        print("      {%s, %s}," % (", ".join(f(x) for x in c), ", ".join(f(x) for x in adjust(*c))))
