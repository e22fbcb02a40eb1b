"""Independent backscatter cross-sections of melting particles (the soaked-particle rule:
dry density limited to 10..900 kg/m3, meltwater inside filling the air pockets first, a
nested Maxwell-Garnett mixture of water with air inclusions inside an ice-water matrix
held in air), standard library only, 8-byte complex arithmetic. The constants pi/6, 6/pi
and 1/3 are taken in 4-byte precision as the rule states.
Run: python3 radar_soak.py   (prints the table of test_radar_optics.cpp)
"""
import cmath
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


M_AIR = complex(1.0, 0.0)
M_ICE = complex(1.7856092, -1.3484691e-4)
M_WATER = complex(9.0387087, -1.3879001)
PI5, LAMDA4 = 306.01974, 1.0000000596e-4


def beta(e1, e, shape):
    if shape == "spherical":
        return 3 * e1 / (e + 2 * e1)
    return 2 * e1 / (e - e1) * (e / (e - e1) * cmath.log(e / e1) - 1)


def mg(f1, f2, f3, m1, m2, m3, shape):
    e1, e2, e3 = m1 * m1, m2 * m2, m3 * m3
    b2, b3 = beta(e1, e2, shape), beta(e1, e3, shape)
    return cmath.sqrt(((1 - f2 - f3) * e1 + f2 * b2 * e2 + f3 * b3 * e3) /
                      ((1 - f2 - f3) + f2 * b2 + f3 * b3))


def named(fa, fi, fw, matrix, shape):
    if matrix == "ice":
        return mg(fi, fa, fw, M_ICE, M_AIR, M_WATER, shape)
    if matrix == "water":
        return mg(fw, fa, fi, M_WATER, M_AIR, M_ICE, shape)
    return mg(fa, fw, fi, M_AIR, M_WATER, M_ICE, shape)


def nested_in_air(fa, fi, fw, matrix, shape):
    """Host air, host matrix ice-water: the inner ice-water mixture of the given matrix is
    the matrix of the second stage, with the air as its inclusion (the third component
    empty, of index 2 m_air)."""
    s = fi / max(fi + fw, 1e-10)
    inner = mg(1 - s, 0.0, s, M_WATER, M_AIR, M_ICE, shape) if matrix == "water" else \
        mg(s, 0.0, 1 - s, M_ICE, M_AIR, M_WATER, shape)
    return mg(1 - fa, fa, 0.0, inner, M_AIR, 2 * M_AIR, shape)


def soak(x, a, b, fmelt, outside, matrix="water"):
    fm = min(1.0, max(0.0, fmelt))
    r = min(1.0, max(0.0, outside))
    r = r + (1 - r) * fm
    xw = x * fm
    dg = a * x ** b
    if dg < 1e-12:
        return 0.0
    v = f32(0.5235988) * dg ** 3
    rho = min(900.0, max(10.0, x / v))
    v = x / rho
    if r <= 1 - rho / 1000.0:
        vol = v * (1 - r * fm)
    else:
        fmc = (900.0 - rho) / (r * 900.0 - rho + 900.0 * rho / 1000.0)
        vol = (1 - r * fm) * v if fm <= fmc else (x - xw) / 900.0 + xw / 1000.0
    d = (f32(1.9098593) * vol) ** f32(0.33333334)
    fi = (x - xw) / (900.0 * vol)
    fw = xw / (1000.0 * vol)
    m = nested_in_air(1 - fi - fw, fi, fw, matrix, "spheroidal")
    k = abs((m * m - 1) / (m * m + 2))
    return k * k * PI5 * d ** 6 / LAMDA4


def geometry(rho):  # D = a x^(1/3) of a sphere of density rho
    return (1.0 / (math.pi * rho / 6.0)) ** (1.0 / 3.0), 1.0 / 3.0


# mass (kg), dry density of the geometry, melted fraction, outside fraction
CASES = [(1e-6, 100.0, 0.1, 0.7),     # inside water fills part of the pockets
         (1e-6, 100.0, 0.5, 0.95),    # beyond the critical ratio, pockets not yet full
         (1e-6, 100.0, 0.95, 0.95),   # pockets full: ice and water volumes only
         (1e-6, 5.0, 0.3, 0.5),       # density raised to 10
         (2e-7, 2000.0, 0.2, 0.1),    # density lowered to 900
         (2e-7, 2000.0, 0.97, 0.5),   # dense and almost melted
         (1e-6, 400.0, 0.4, 0.0),
         (1e-6, 950.0, 0.2, 0.1),     # density just above 900
         (1e-6, 100.0, 0.93, 0.6),    # just past the melted fraction that fills the pockets
         (1e-6, 950.0, 0.02, 0.0)]    # lowered to 900, a little inside water

if __name__ == "__main__":
    for x, rho, fm, out in CASES:
        a, b = geometry(rho)
        print("      {%g, %g, %g, %g, %.12e}," % (x, rho, fm, out, soak(x, a, b, fm, out)))
