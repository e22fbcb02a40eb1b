#!/usr/bin/env python3
"""Expected thermodynamic coefficients of a point of the NSSL scheme: latent heats of
vaporisation and fusion, heat capacities of ice and of liquid water, vapour diffusivity,
thermal conductivity and the ice growth term aig, from the closed forms alone (8-byte
arithmetic); prints the C++ rows of test_nssl_frame.cpp. p = 70000 Pa, rho = 1 kg/m3.
"""
T0 = 273.15


def coefs(t, p=70000.0):
    tv = min(313.15, max(233.15, t))
    xlv = 2500837.25 * (T0 / tv) ** (0.167 + 3.67e-4 * tv)
    tf = max(223.15, min(t, T0)) - T0
    xlf = 333690.625 + 2030.6143 * tf - 10.467083 * tf * tf
    tci = min(T0, max(233.15, t)) - T0
    cic = 1000.0 * (2.118636 + 0.007371 * tci)
    if t < T0:
        x = (max(t, 233.15) - T0 - 35.0) ** 2
        cw = 4203.155 + 0.0130572 * x + 1.60056e-5 * x * x
    else:
        tc = min(t, 308.15) - T0
        cw = 4243.169 + 0.347104 * tc * tc
    dv = 2.11e-5 * (t / T0) ** 1.94 * (101325.0 / p)
    visc = 1.832e-5 * (416.16 / (t + 120.0)) * (t / 296.0) ** 1.5
    ka = visc * 0.0243 / 1.718e-5
    ai = (xlv + xlf) ** 2 / (461.5 * t * t * ka)
    return xlv, xlf, cic, cw, dv, ka, ai


def f(x):
    t = "%.9g" % x
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


if __name__ == "__main__":
    for t in (250.0, 268.0, 285.0, 300.0):
        print("      {%s}," % ", ".join(f(v) for v in (t,) + coefs(t)))
