"""Independent rain evaporation (kg/kg/s) of a subsaturated Thompson level, standard library
only: exponential rain of the level's content and number, ventilated evaporation
2 pi D F (0.78 + 0.31 Sc^(1/3) Re^(1/2)) with the fall speed 4854 D exp(-195 D) (the
scheme's terms t1 = 0.78, t2 = 18.415052 Gamma(3) and the slope 195/2 of the square root),
the Srivastava and Coen factor with the latent heat of vaporisation, saturation over liquid
water 611.2 exp(17.67 Tc / (T - 29.65)). The air's viscosity (1.718 + 0.0049 Tc) 1e-5, less
1.2e-7 Tc^2 below 0 C (supercooled rain). Run: python3 thompson_evap.py
"""
import math

# t, p, qv, qr, nr
LEVELS = [(290.0, 90000.0, 0.008, 5.0e-4, 5.0e3), (280.0, 80000.0, 0.004, 2.0e-4, 2.0e4),
          (263.0, 60000.0, 1.2e-3, 1.0e-4, 3.0e3)]


def evaporation(t, p, qv, qr, nr):
    rho = 0.622 * p / ((0.622 + qv) * 287.04 * t)
    tc = t - 273.15
    es = 611.2 * math.exp(tc * 17.67 / (t - 29.65))
    qs = 0.62197185 * es / (p - es)
    ssat = qv / qs - 1.0
    vsat = rho * qs
    vfac2 = math.sqrt(math.sqrt(1.1845211 / rho))
    diffv = 2.11e-5 * (t / 273.15) ** 1.94 * (101325.0 / p)
    visc = (1.718 + 0.0049 * tc - (1.2e-5 * tc * tc if tc < 0.0 else 0.0)) * 1.0e-5
    svis = math.sqrt(rho / visc)
    kair = (5.69 + 0.0168 * tc) * 1.0e-5 * 418.936
    lv, Rv, oT = 2.5e6 - 2112.0 * tc, 461.5, 1.0 / t
    A = lv * oT / Rv - 1.0
    v1 = vsat * A * oT
    v2 = vsat * (A * A * oT * oT - 2.0 * lv * oT ** 3 / Rv + oT * oT)
    g = lv * diffv / kair * v1
    alpha = max(1.0e-9, 0.5 * (g / (1.0 + g)) ** 2 * v2 / v1 * vsat / v1)
    x = min(-1.0e-9, ssat)
    F = 2.0 * math.pi * (1.0 - alpha * x + 2 * alpha ** 2 * x ** 2 - 5 * alpha ** 3 * x ** 3) / (1 + g)
    rr, N = qr * rho, nr * rho
    lam = (math.pi * 1000.0 * N / rr) ** (1.0 / 3.0)
    N0 = N * lam
    E = (-ssat) * diffv * F * N0 * vsat * (0.78 * lam ** -2.0 + 18.415052 * 2.0 * svis * vfac2
                                            * (lam + 97.5) ** -3.0) / rho
    return E


if __name__ == "__main__":
    for lv in LEVELS:
        print("      {%.1ff, %.1ff, %gf, %gf, %.1ff, %.9e}," % (lv + (evaporation(*lv),)))
