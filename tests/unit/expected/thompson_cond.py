"""Independent condensation and evaporation of cloud water of one Thompson level (constant
pressure), standard library only, from the saturation adjustment of a linearised
Clausius-Clapeyron relation: the condensed amount c solves

    qv0 - c = qs(T0) exp(lvf c),   lvf = lv^2 / (cpm Rv T0^2),

with lv = 2.5e6 - 2112 (T0 - 273.15) J/kg, cpm = (1 + 0.887 qv0) 1004 J/kg/K, Rv = 461.5,
saturation over liquid water 611.2 exp(17.67 Tc / (T - 29.65)), qs = 0.62197185 es / (p - es).
Evaporation (c < 0) is bounded by the cloud water qc0 (all of it then evaporates). After the
adjustment T = T0 + c lv / cpm, qv = qv0 - c, qc = qc0 + c. Run: python3 thompson_cond.py
"""
import math

# T0 (K), p (Pa), qv0 as a multiple of saturation, qc0 (kg/kg)
CASES = [(300.0, 100000.0, 1.05, 0.0), (285.0, 85000.0, 1.02, 0.0),
         (275.0, 70000.0, 1.01, 0.0), (290.0, 90000.0, 0.99, 1.0e-3),
         (290.0, 90000.0, 0.95, 2.0e-4)]


def qsat(p, t):
    es = 611.2 * math.exp((t - 273.15) * 17.67 / (t - 29.65))
    return 0.62197185 * es / (p - es)


def adjust(t0, p, s, qc0):
    qs = qsat(p, t0)
    qv0 = s * qs
    lv = 2.5e6 - 2112.0 * (t0 - 273.15)
    cpm = (1.0 + 0.887 * qv0) * 1004.0
    lvf = lv * lv / (cpm * 461.5 * t0 * t0)
    c = 0.0
    for _ in range(50):  # Newton to double precision
        e = math.exp(lvf * c)
        c -= (qs * e - qv0 + c) / (qs * lvf * e + 1.0)
    c = max(c, -qc0)
    return qv0, t0 + c * lv / cpm, qv0 - c, qc0 + c


if __name__ == "__main__":
    for t0, p, s, qc0 in CASES:
        qv0, t, qv, qc = adjust(t0, p, s, qc0)
        print("      {%.1ff, %.1ff, %.9ef, %gf, %.6f, %.9e, %.9e}," % (t0, p, qv0, qc0, t, qv, qc))
