"""Independent reflectivities (dBZ at 10 cm) of single Thompson levels outside a melting
layer, from the Rayleigh closed forms of each species, standard library only.

  rain (exponential, content L, number N): Z = 720 N / lam^6, lam^3 = pi rho_w N / L
  snow: Z = (0.176/0.93) (6/pi)^2 (0.069/900)^2 M4, M4 the fourth moment of the moment
        relations at tc = min(-0.1, T - 273.15) from the second moment rho qs / 0.069
  graupel (exponential, intercept N0 diagnosed from the rain size and graupel content):
        Z = (0.176/0.93) (6/pi)^2 (261.7994/900)^2 720 N0 / lam^7, lam^4 = pi rho_g N0 / L
  an absent species adds 1e-22 m^6 m^-3; dBZ = 10 log10(Z 1e18).
Run: python3 thompson_refl.py   (prints the table of test_thompson_column.cpp)
"""
import math

FACTOR = 0.176 / 0.93 * (6.0 / math.pi) ** 2


def snow_moment(x, tc, m2):
    la = (5.065339 - 0.062659 * tc - 3.032362 * x + 0.029469 * tc * x - 0.000285 * tc ** 2
          + 0.31255 * x ** 2 + 0.000204 * tc ** 2 * x + 0.003199 * tc * x ** 2
          - 0.015952 * x ** 3)
    b = (0.476221 - 0.015896 * tc + 0.165977 * x + 0.007468 * tc * x - 0.000141 * tc ** 2
         + 0.060366 * x ** 2 + 0.000079 * tc ** 2 * x + 0.000594 * tc * x ** 2
         - 0.003577 * x ** 3)
    return 10.0 ** la * m2 ** b


def dbz(t, rho, qr, nr, qs, qg):
    z = 0.0
    mvd = 5.0e-5
    if qr > 1e-12:
        L, N = qr * rho, max(1e-6, nr * rho)
        lam = (math.pi * 1000.0 * N / L) ** (1.0 / 3.0)
        mvd = 3.672 / lam
        z += 720.0 * N / lam ** 6
    else:
        z += 1e-22
    if qs > 1e-6:
        z += FACTOR * (0.069 / 900.0) ** 2 * snow_moment(4.0, min(-0.1, t - 273.15),
                                                         qs * rho / 0.069)
    else:
        z += 1e-22
    if qg > 1e-6:
        L = qg * rho
        s = math.log10(mvd) + 4.01 if (t < 270.65 and qr > 1e-12 and mvd > 1e-4) else 0.01
        y = math.log10(max(5e-5, L)) + 4.31
        n0 = 10.0 ** (3.1 + 100.0 / (300.0 * s * y / (10.0 / s + 1.0 + 0.25 * y) + 30.0
                                     + 10.0 * y))
        n0 = max(1e4, min(n0, 3e6))
        lam = (math.pi * 500.0 * n0 / L) ** 0.25
        z += FACTOR * (261.7994 / 900.0) ** 2 * 720.0 * n0 / lam ** 7
    else:
        z += 1e-22
    return 10.0 * math.log10(z * 1e18)


# t, rho, qr, nr, qs, qg
CASES = [(280.0, 1.1, 1.0e-3, 1.0e4, 0, 0),
         (285.0, 1.0, 2.0e-5, 5.0e2, 0, 0),
         (263.0, 0.8, 0, 0, 1.0e-3, 0),
         (250.0, 0.6, 0, 0, 2.0e-4, 0),
         (275.0, 1.0, 0, 0, 5.0e-4, 0),
         (265.0, 0.8, 0, 0, 0, 2.0e-3),
         (272.0, 0.9, 0, 0, 0, 1.0e-4),
         (265.0, 0.8, 1.0e-3, 1.0e3, 0, 1.0e-3),
         (262.0, 0.7, 5.0e-4, 2.0e3, 1.0e-3, 2.0e-3)]

if __name__ == "__main__":
    for c in CASES:
        print("      {%.1ff, %.1ff, %.1ef, %.1ef, %.1ef, %.1ef, %.6f}," % (c + (dbz(*c),)))
