#!/usr/bin/env python3
"""Expected end states of the Goddard mixed-phase saturation adjustment (eqtset 2) at points
whose condensate stays in one phase, so that the adjusted state is a fixed point independent
of the iteration path: vapour at the weighted saturation value of the new temperature and the
stored pressure, temperature changed by the latent heat of that phase at the entry temperature
over the entry heat capacity, at constant density. Solved by bisection in 8-byte arithmetic,
from the formulas alone; prints the C++ rows of test_goddard.cpp.
"""
import math

from bisection import condensed

RD, RV, CV, CVV, CPL, CPI = 287.04, 461.5, 718.66, 1408.5, 4190.0, 2106.0
T_FRZ, T_HOM = 273.15, 233.15


def qsw(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return 0.62197185 * es / (p - es)


def qsi(p, t):
    es = 611.2 * math.exp(21.874557 * (t - 273.15) / (t - 7.66))
    return 0.62197185 * es / (p - es)


def qsat(p, t):
    f = (t - T_HOM) / (T_FRZ - T_HOM)
    wl = 1.0 if f > 1 else (0.0 if f < 0 else f)
    return (wl * qsw(p, t) if t > T_HOM else 0.0) + ((1 - wl) * qsi(p, t) if t < T_FRZ else 0.0)


def adjust(p, t, fv, qc, qi, qr, qs, ice):
    """fv scales the saturation value at entry; ice: the phase that condenses or evaporates;
    rain qr and snow qs only add to the heat capacity."""
    qv0 = fv * qsat(p, t)
    rho = p / ((RD + RV * qv0) * t)
    cvm = CV + CVV * qv0 + CPI * (qi + qs) + CPL * (qc + qr)
    lat = (2898463.5 - 236 * t) if ice else (3134708 - 2320 * t)
    a = lat / cvm - RV * t / cvm  # warming per unit condensed

    def excess(d):  # d > 0 condenses
        return qv0 - d - qsat(p, t + a * d)

    d = condensed(excess, -(qc + qi), qv0)
    tn = t + a * d
    qv = qv0 - d
    return qv, (qc + d if not ice else qc), (qi + d if ice else qi), tn, (RD + RV * qv) * rho * tn


def f(x):
    t = "%.9g" % x
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


CASES = [  # p, T, qv / qsat, qc, qi, qr, qs, phase is ice
    (90000.0, 285.0, 1.04, 2.0e-4, 0.0, 0.0, 0.0, False),    # condensation above freezing
    (90000.0, 285.0, 1.04, 2.0e-4, 0.0, 1.0e-2, 0.0, False),  # the same with heavy rain
    (30000.0, 225.0, 1.2, 0.0, 1.0e-5, 0.0, 0.0, True),      # deposition below the homogeneous limit
    (50000.0, 250.0, 0.8, 0.0, 2.0e-5, 0.0, 0.0, True),      # all ice sublimates inside the ramp
    (50000.0, 250.0, 0.5, 0.0, 2.0e-4, 0.0, 1.5e-2, True),   # the same, more of it, heavy snow
]

if __name__ == "__main__":
    for c in CASES:
        r = adjust(*c)
        print("      {%s,\n       %s}," % (", ".join(f(x) for x in c[:7]), ", ".join(f(x) for x in r)))
