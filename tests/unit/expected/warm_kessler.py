#!/usr/bin/env python3
"""Expected single-point results of the Kessler rates and of the warm saturation adjustment.

Written from the formulas alone (8-byte arithmetic, standard library), independent of the
model code; prints the C++ table rows used in test_kessler.cpp and test_satadj.cpp.
"""
import math

from bisection import condensed

RD, RV, CP, CV, CVV, CPV, CPL = 287.04, 461.5, 1005.7, 718.66, 1408.5, 1870.0, 4190.0
LV1 = 3134708.0


def es(t):
    return 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))


def qsat(p, t):
    return 0.62197185 * es(t) / (p - es(t))


def kessler(p, t, fv, qc, qr, dt, eqtset):
    """One point: returns the changes of qv, qc, qr, theta', prs and rho over the step
    (theta' and pi' start at 0)."""
    pi = (p * 1.0e-5) ** 0.28541315
    th = t / pi
    qv = fv * qsat(p, t)
    rho = rho0 = p / ((RD + RV * qv) * t)
    ar = max(0.001 * (qc - 0.001), 0.0) * dt if qc > 0 else 0.0
    cr = 2.2 * qc * qr ** 0.875 * dt if qc > 0 and qr > 0 else 0.0
    er = 0.0
    if qr > 0:
        qvs = qsat(p, t)
        if qv < qvs:
            rq = rho * qr
            er = ((1 - qv / qvs) * (1.6 + 30.3922 * rq ** 0.2046) * rq ** 0.525
                  / (rho * (9.584e6 / (p * qvs) + 2.03e4)) * dt)
            er = min(er, qr)
            if qv + er > qvs:
                er = qvs - qv
    s = ar + cr
    if s > qc:
        ar, cr = ar * qc / s, cr * qc / s
        s = ar + cr
    qc, qr, qv = qc - s, qr + s - er, qv + er
    thp, prs = 0.0, p
    if er > 1.0e-7:
        lv = LV1 - 2320.0 * t
        if eqtset == 2:
            cvm = CV + CVV * qv + CPL * (qc + qr)
            cpm = CP + CPV * qv + CPL * (qc + qr)
            rm = RD + RV * qv
            thp = -er * (lv / (1.39941 * cvm * pi) - (RV / cvm) * th * (1 - 0.28541315 * cpm / rm))
            pin = (rm * rho * (th + thp) * 1.0e-5) ** 0.39941
            prs = 100000.0 * pin ** 3.5036929
        else:
            thp = -er * lv / (CP * pi)
            rho = p / ((th + thp) * RD * pi * (1 + 1.6077898 * qv))
    return er, -s, s - er, thp, prs - p, rho - rho0


def satadj2(p, t, fv, qc):
    """eqtset 2, constant density: the saturated state reached from T, with the latent
    coefficient a fixed at the initial temperature; solved by bisection on the condensed
    amount (no Newton step, so no 17.67*243.5 factor)."""
    qv0 = fv * qsat(p, t)
    rho = p / ((RD + RV * qv0) * t)
    cvm = CV + CVV * qv0 + CPL * qc
    a = (LV1 - 2320.0 * t - RV * t) / cvm

    def excess(d):  # vapour above saturation after condensing d
        tn = t + a * d
        qv = qv0 - d
        pn = (RD + RV * qv) * rho * tn
        return qv - qsat(pn, tn)

    d = condensed(excess, -qc, qv0)  # excess falls with d; d < 0 evaporates cloud water
    tn = t + a * d
    qv = qv0 - d
    return qv, qc + d, tn, (RD + RV * qv) * rho * tn


def satadj1(p, t, fv, qc):
    """eqtset 1: the single linearised step at constant pressure with cp."""
    qv0 = fv * qsat(p, t)
    qs = qsat(p, t)
    lv = LV1 - 2320.0 * t
    dq = (qs - qv0) / (1 + qs * lv * 17.67 * 243.5 / ((t - 29.65) ** 2 * CP))
    dq = min(dq, max(qc, 0.0))
    return qv0 + dq, qc - dq, t - dq * lv / CP, p


if __name__ == "__main__":
    print("// Kessler: p, T, qv/qs, qc, qr, dt, eqtset -> qv, qc, qr, theta', prs, rho changes")
    for c in [(90000.0, 285.0, 1.0, 1.5e-3, 1.0e-3, 10.0, 2),   # autoconversion + accretion
              (90000.0, 285.0, 0.7, 0.0, 1.0e-3, 10.0, 2),      # evaporation, cooling eqtset 2
              (90000.0, 285.0, 0.7, 0.0, 1.0e-3, 10.0, 1),      # evaporation, cooling eqtset 1
              (70000.0, 270.0, 0.4, 0.0, 3.0e-4, 20.0, 2),      # small rain, cold dry air
              (90000.0, 285.0, 0.8, 1.2e-3, 2.0e-3, 10.0, 2),   # all three at once
              (100000.0, 308.0, 0.8, 0.0, 2.0e-2, 10.0, 2)]:    # heavy rain, warm moist air
        r = kessler(*c)
        print("  {%s, {%s}}," % (", ".join("%.9gf" % x if not isinstance(x, int) else str(x)
                                           for x in c), ", ".join("%.9gf" % x for x in r)))
    print("// satadj eqtset 2: p, T, qv/qs, qc -> qv, qc, T, prs")
    for c in [(90000.0, 290.0, 1.05, 1.0e-3), (60000.0, 265.0, 1.1, 0.0),
              (85000.0, 285.0, 0.95, 1.0e-3), (80000.0, 280.0, 0.9, 2.0e-4),
              (90000.0, 290.0, 1.05, 1.0e-2), (85000.0, 285.0, 0.9, 1.2e-2)]:
        r = satadj2(*c)
        print("  {%s, {%s}}," % (", ".join("%.9gf" % x for x in c), ", ".join("%.9gf" % x for x in r)))
    print("// satadj eqtset 1: p, T, qv/qs, qc -> qv, qc, T, prs")
    for c in [(90000.0, 290.0, 1.05, 1.0e-3), (85000.0, 285.0, 0.95, 1.0e-3)]:
        r = satadj1(*c)
        print("  {%s, {%s}}," % (", ".join("%.9gf" % x for x in c), ", ".join("%.9gf" % x for x in r)))
