#!/usr/bin/env python3
"""Saturated buoyancy bubble of the initial state (iinit = 4), worked from the formulas.

Base state of the unit-test fixture at one height z:
  th0 = 300 + 0.004 z, pi0 = 1 - 9.81 z/(1004*300), prs0 = 1e5 pi0^3.5036929,
  qv0 = 0.012 exp(-z/3000), thv0 = th0 (1 + 1.60779 qv0)/(1 + qv0).
Bubble: beta = sqrt((x/2000)^2 + ((z-2000)/2000)^2), dthv = 2 cos^2(pi/2 beta) inside.
Thirty passes of: qv = rh0 rslf(prs0, (th0+tha) pi0), qc = max(qt-qv, 0),
  tha = thv0 (dthv/300 + (1+qt)/(1+qv)) (1+qv)/(1 + 1.60779 qv) - th0,
then a final qv, qc. Standard rslf: es = 611.2 exp(17.67 (T-273.15)/(T-29.65)),
rslf = 0.62197185 es/(p - es). Double precision throughout.
"""
import math

def rslf(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return 0.62197185 * es / (p - es)

def bubble(x, z, qt=0.02):
    th0 = 300.0 + 0.004 * z
    pi0 = 1.0 - 9.81 * z / (1004.0 * 300.0)
    prs0 = 1.0e5 * pi0 ** 3.5036929
    qv0 = 0.012 * math.exp(-z / 3000.0)
    thv0 = th0 * (1.0 + 1.60779 * qv0) / (1.0 + qv0)
    beta = math.sqrt((x / 2000.0) ** 2 + ((z - 2000.0) / 2000.0) ** 2)
    dthv = 2.0 * math.cos(0.5 * math.pi * beta) ** 2 if beta < 1.0 else 0.0
    rh = qv0 / rslf(prs0, th0 * pi0)
    tha = 0.0
    for _ in range(30):
        qv = rh * rslf(prs0, (th0 + tha) * pi0)
        tha = thv0 * (dthv / 300.0 + (1.0 + qt) / (1.0 + qv)) * (1.0 + qv) / (1.0 + 1.60779 * qv) - th0
        if abs(tha) < 1.0e-4:
            tha = 0.0
    qv = rh * rslf(prs0, (th0 + tha) * pi0)
    return tha, qv, max(qt - qv, 0.0)

if __name__ == "__main__":
    for x, z in [(0, 2000), (1000, 2000), (0, 3000), (0, 4000), (3000, 2000)]:
        tha, qv, qc = bubble(x, z)
        print(f"{{{x}, {z}, {tha:.6f}f, {qv:.8f}f, {qc:.8f}f}},")
