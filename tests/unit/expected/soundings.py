#!/usr/bin/env python3
"""Expected base-state columns of the analytic soundings in tests/unit/test_base_state.cpp.

Written from the sounding formulas alone (closed forms, the constant-stability layer, the
layered and the trapezoid hydrostatic steps), in 8-byte arithmetic with the constants derived
from g, cp and rd here rather than taken as the rounded literals; independent of the model
code. Prints the C++ rows (isnd, imoist, column, level, th0, pi0, qv0).
Run: python3 soundings.py"""
import math

G, CP, RD, P00 = 9.81, 1005.7, 287.04, 1.0e5
ROVCP = RD / CP
CPDRD = CP / RD
REPS = 461.5 / RD
EPS = RD / 461.5

# columns: ghost level 0 on the ground, levels 1..nk, ghost level nk+1
COLUMNS = {
    "A": [0.0, 250.0, 1250.0, 2500.0, 3500.0, 6000.0, 11000.0, 13000.0, 14000.0],
    "B": [0.0, 250.0, 5000.0, 20000.0, 39000.0, 41000.0, 45000.0, 46000.0],  # across 40 km
    "C": [0.0, 41000.0, 42000.0, 43000.0, 44000.0],  # first level above 40 km
    "D": [0.0, 2500.0, 3500.0, 4000.0, 4500.0],      # first level above 2 km
    "E": [0.0, 500.0, 1000.0, 1500.0, 2000.0],      # 40 m above the 960 m neutral top
    "F": [0.0, 250.0, 500.0, 750.0, 1000.0],        # 500 m: vapour 0.0158 before its cap
    "G": [0.0, 1500.0, 2100.0, 2600.0, 3100.0, 3600.0],  # 100 m above the 2 km switch
    "H": [0.0, 2100.0, 2600.0, 3100.0, 3600.0],          # first level 100 m above 2 km
    "I": [0.0, 500.0, 1050.0, 5000.0, 10500.0, 12000.0],  # just above 1 km and 10 km
}


def rslf(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return EPS * es / (p - es)


def layer(z, zb, thb, pib, n2):
    """theta and Exner function of a layer of constant N^2 above (zb, thb, pib)."""
    if n2 == 0.0:
        return thb, pib - G * (z - zb) / (CP * thb)
    x = n2 * (z - zb) / G
    return thb * math.exp(x), pib + G * G / (n2 * CP * thb) * (math.exp(-x) - 1.0)


def closed(isnd, z):
    if isnd == 1:
        return 300.0, 1.0 - G * z / (CP * 300.0)
    if isnd == 2:
        pi = math.exp(-z * G / (RD * 250.0)) ** ROVCP
        return 250.0 / pi, pi
    if isnd == 3:
        t = 300.0 - 0.0065 * z
        pi = (t / 300.0) ** (G / (RD * 0.0065) * ROVCP)
        return t / pi, pi
    if isnd == 8:
        th = 300.0 + 0.0035 * z
        return th, 1.0 - G / (CP * 0.0035) * math.log(th / 300.0)
    if isnd == 12:
        if z <= 960.0:
            return 300.0, 1.0 - G * z / (CP * 300.0)
        th = 300.0 + 0.01 * (z - 960.0)
        return th, 1.0 - G * 960.0 / (CP * 300.0) - G / (CP * 0.01) * math.log(th / 300.0)
    raise ValueError(isnd)


def stable_columns(isnd, zs):
    """isnd 9 and 13: layers switched after the level whose upper neighbour crosses."""
    out = []
    if isnd == 9:
        th40, pi40 = layer(40000.0, 0.0, 288.0, 1.0, 1.0e-4)
        zb, thb, pib, n2 = (0.0, 288.0, 1.0, 1.0e-4) if zs[1] < 40000 else (40000.0, th40, pi40, 0.0)
        for k in range(1, len(zs) - 1):
            out.append(layer(zs[k], zb, thb, pib, n2))
            if zs[k + 1] > 40000.0 and zb < 1.0:
                zb, thb, pib, n2 = 40000.0, th40, pi40, 0.0
        return out
    th2, pi2 = layer(2000.0, 0.0, 288.0, 1.0, 1.0e-4)
    th3, pi3 = layer(3000.0, 2000.0, th2, pi2, 4.0e-4)
    zb, thb, pib, n2 = (0.0, 288.0, 1.0, 1.0e-4) if zs[1] < 2000 else (2000.0, th2, pi2, 4.0e-4)
    for k in range(1, len(zs) - 1):
        out.append(layer(zs[k], zb, thb, pib, n2))
        if zs[k + 1] > 2000.0 and zb < 1.0:
            zb, thb, pib, n2 = 2000.0, th2, pi2, 4.0e-4
        elif zs[k + 1] > 3000.0 and zb < 3000.0:
            zb, thb, pib, n2 = 3000.0, th3, pi3, 1.0e-4
    return out


def layered(isnd, zs):
    th, pi, out = 300.0, 1.0, []
    for k in range(1, len(zs)):
        z, dz = zs[k], zs[k] - zs[k - 1]
        if isnd == 98 and z <= 1000.0:
            rate = 0.0
        else:
            rate = 0.001 if z < 10000.0 else 0.01
        thn = th + rate * dz
        pi = pi - G * dz / (0.5 * CP * (th + thn))
        th = thn
        out.append((th, pi))
    return out[:-1]


def supercell(isnd, moist, zs):
    z = zs[1:-1]
    th, rh = [], []
    for zz in z:
        if zz < 12000.0:
            f = zz / 12000.0
            th.append(300.0 + 33.0 * (f if isnd == 20 else f ** 1.25))
            rh.append(1.0 - 0.75 * f ** 0.5 if moist else 0.0)
        else:
            th.append(333.0 * math.exp((zz - 12000.0) * G / (CP * 203.0)))  # g/(cp 203 K)
            rh.append(0.25 if moist else 0.0)
    qs0 = rslf(P00, 300.0)
    thv_sfc = 300.0 * (1 + REPS * qs0) / (1 + qs0)
    qv = [0.0] * len(z)
    for _ in range(20):
        thv = [t * (1 + REPS * q) / (1 + q) for t, q in zip(th, qv)]
        pi = [1.0 - G * z[0] / (0.5 * CP * (thv_sfc + thv[0]))]
        for k in range(1, len(z)):
            pi.append(pi[-1] - G * (z[k] - z[k - 1]) / (0.5 * CP * (thv[k] + thv[k - 1])))
        qv = [min(r * rslf(P00 * p ** CPDRD, t * p), 0.015) for r, p, t in zip(rh, pi, th)]
    return [(t, p, q) for t, p, q in zip(th, pi, qv)]


def main():
    rows = []
    for isnd in (1, 2, 3, 8, 12):
        zs = COLUMNS["A"]
        for k in range(1, len(zs) - 1):
            th, pi = closed(isnd, zs[k])
            rows.append((isnd, 0, "A", k, th, pi, 0.0))
    zs = COLUMNS["E"]
    for k in range(1, len(zs) - 1):
        th, pi = closed(12, zs[k])
        rows.append((12, 0, "E", k, th, pi, 0.0))
    for isnd, col in ((9, "B"), (9, "C"), (13, "A"), (13, "D"), (13, "G"), (13, "H")):
        for k, (th, pi) in enumerate(stable_columns(isnd, COLUMNS[col]), 1):
            rows.append((isnd, 0, col, k, th, pi, 0.0))
    for isnd in (98, 99):
        for col in ("A", "I"):
            for k, (th, pi) in enumerate(layered(isnd, COLUMNS[col]), 1):
                rows.append((isnd, 0, col, k, th, pi, 0.0))
    for isnd, moist in ((5, 1), (5, 0), (20, 1)):
        for k, (th, pi, qv) in enumerate(supercell(isnd, moist, COLUMNS["A"]), 1):
            rows.append((isnd, moist, "A", k, th, pi, qv))
    for k, (th, pi, qv) in enumerate(supercell(5, 1, COLUMNS["F"]), 1):
        rows.append((5, 1, "F", k, th, pi, qv))
    for r in rows:
        print("      {%d, %d, '%s', %d, %.8g, %.9g, %.7g}," % r)


if __name__ == "__main__":
    main()
