"""Independent NSSL freezing rates of single points (per second, fixture of
test_nssl_rates.cpp: air density 1, pressure 8e4 Pa, viscosity 1.7e-5, conductivity 0.024,
latent heat 2.5e6, A + B = 2e6, time step 1 s), from the freezing formulas: probabilistic
freezing of raindrops (exp(0.66 |Tc|) - 1 times 100 drop volumes per drop per second),
its split between graupel and snow about 1.15 times the smallest graupel volume
(pi/6 (3e-4 m)^3), frozen-drop volume of a 150 um drop; immersion freezing of droplets
larger than 1e-6 exp(16.2 + Tc) m^3 (two-moment) or by the one-moment rate with 200;
contact freezing by Brownian, thermophoretic and diffusiophoretic capture of aerosol of
radius 0.3 um. Standard library only, 8-byte; the particle volume is rounded to 4 bytes
as the fixture stores it. Run: python3 nssl_freeze.py (prints the rows of the test)
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


XVMN_G = math.pi / 6.0 * 3.0e-4 ** 3
VFRZ = 0.523599 * 1.5e-4 ** 3
P, VISC, KA, XLV, AB, RVAP = 8.0e4, 1.7e-5, 0.024, 2.5e6, 2.0e6, 461.5


def vol(d):
    return f32(f32(0.5235988) * f32(d) ** 3)


def rain_2m(tc, c, d, gi):
    xv = vol(d)
    pmass = f32(xv * 1000.0)
    n = (math.exp(0.66 * -tc) - 1.0) * 100.0 * xv * c
    q = pmass * gi * n
    cr = min(n, c)
    vf = q / (cr * 900.0)
    g = 0.5 * (1.0 + math.tanh(2.0e11 * (vf - 1.15 * XVMN_G)))
    return dict(qrfrz=q, crfrz=cr, qrfrzf=q * g, qrfrzs=q * (1 - g), crfrzs=cr * (1 - g),
                crfrzf=g * min(cr, q / (1000.0 * gi * VFRZ)), vrfrzf=q * g / 900.0)


def rain_1m(tc, c, d):
    return dict(qrfrz=(math.exp(0.66 * -tc) - 1.0) * d ** 6 * 1000.0 * 19739.21 * c)


def contact(t, satw, qc, c, d):
    tc = t - 273.15
    cn = math.exp(4.11 - 0.262 * tc)
    kn = 2.28e-5 * t / (3.0e-7 * P)
    cc = 1.257 + 0.4 * math.exp(-1.1 / kn)
    db = (cc * kn + 1.0) * (t * 1.3807e-23) / (6.0 * math.pi * VISC * 3.0e-7)
    f = 2.0 * math.pi * d * c * cn
    h = -((satw - 1.0) / AB) * XLV / P
    ft = ((0.4 * kn * math.exp(-1.0 / kn) + (1.45 * kn + 1.0)) * 0.4 * (2.5 * kn * 0.00539 + KA)
          / ((3.0 * kn + 1.0) * (0.00539 + (2.0 * KA + 5.0 * kn * 0.00539))))
    return max(0.0, db * f + ft * h * f + t * h * f * RVAP / XLV)


def immersion_2m(tc, c, d):
    xv = vol(d)
    vb = 1.0e-6 * math.exp(16.2 + tc)
    cw = math.exp(-vb / xv) * c
    return dict(cwfrz=cw, qwfrz=cw * 1000.0 * (xv + vb))


def immersion_1m(tc, qc, c):
    q = (math.exp(0.66 * -tc) - 1.0) * (200.0 / (c * 1000.0)) * qc * qc
    return dict(qwfrz=q, cwfrz=q / 5.0e-13)  # ice crystal mass of the row 5e-13 kg


def row(name, vals):
    print("      // " + name)
    for k, v in vals.items():
        print("      {&R::%s, %.9e}," % (k, v))


if __name__ == "__main__":
    # two-moment rain at -6 C: 4 mm drops (all to graupel) for both shape options, and
    # 120 um drops (split) with gI = 20
    for gi in (20.0, 6.0000005):
        row("rain 1e3 m-3 of 4 mm, -6 C, gI %g" % gi, rain_2m(-6.0, 1.0e3, 4.0e-3, gi))
    row("rain 1e6 m-3 of 120 um, -6 C, gI 20", rain_2m(-6.0, 1.0e6, 1.2e-4, 20.0))
    row("one-moment rain 1e3 m-3 of 1 mm, -8 C", rain_1m(-8.0, 1.0e3, 1.0e-3))
    im = immersion_2m(-35.0, 1.0e8, 2.0e-5)
    xv = vol(2.0e-5)
    for satw in (1.0, 0.95):
        nt = contact(238.15, satw, 1e-3, 1.0e8, 2.0e-5)
        im2 = dict(im, cwctfz=nt, qwctfz=nt * f32(xv * 1000.0))
        row("two-moment droplets of 20 um at -35 C, saturation %g" % satw, im2)
    nt = contact(263.15, 0.95, 1e-3, 1.0e8, 2.0e-5)
    row("one-moment droplets at -10 C", dict(immersion_1m(-10.0, 1.0e-3, 1.0e8),
                                             cwctfz=nt, qwctfz=nt * 6.88e-13))
    nt = contact(270.0, 1.0, 1e-3, 1.0e8, 2.0e-5)
    row("one-moment droplets at 270 K: contact only", dict(qwfrz=0.0, cwctfz=nt,
                                                          qwctfz=nt * 6.88e-13))
