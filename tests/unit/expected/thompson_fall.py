"""Independent fall speeds (m/s) of the Thompson species on a five-level column, standard
library only: rain of fall speed 4854 D exp(-195 D) (exponential distribution; mass-weighted,
and the number speed of the scheme's gamma-function form), cloud ice of 1847.5 D
(exponential), snow of the two-branch fit 40 D^0.55 exp(-100 D) over the snow distribution
of the moment relations, graupel of 442 D^0.89 (exponential, intercept diagnosed from the
rain size and graupel content with the running minimum from the top).
All with the density factor sqrt(1.1845211 / rho), rho from the gas law with vapour.
Run: python3 thompson_fall.py   (prints the table of test_thompson_column.cpp)
"""
import math

G = math.gamma

# t, p, qv, qr, nr, qs, qg, qi, ni   (levels 1..5, 250 m thick)
LEVELS = [(288.0, 95000.0, 5.0e-3, 1.0e-3, 1.0e4, 0, 0, 0, 0),
          (280.0, 90000.0, 3.0e-3, 0, 0, 0, 2.0e-3, 0, 0),
          (270.0, 85000.0, 1.0e-3, 0, 0, 0, 0, 0, 0),
          (255.0, 60000.0, 5.0e-4, 0, 0, 1.0e-3, 0, 0, 0),
          (250.0, 55000.0, 4.0e-4, 0, 0, 0, 0, 1.0e-6, 3.0e5)]


def snow_moment(x, tc, m2):
    la = (5.065339 - 0.062659 * tc - 3.032362 * x + 0.029469 * tc * x - 0.000285 * tc ** 2
          + 0.31255 * x ** 2 + 0.000204 * tc ** 2 * x + 0.003199 * tc * x ** 2
          - 0.015952 * x ** 3)
    b = (0.476221 - 0.015896 * tc + 0.165977 * x + 0.007468 * tc * x - 0.000141 * tc ** 2
         + 0.060366 * x ** 2 + 0.000079 * tc ** 2 * x + 0.000594 * tc * x ** 2
         - 0.003577 * x ** 3)
    return 10.0 ** la * m2 ** b


def speeds():
    out = []
    n0lim = 3.0e6
    diag = []
    for t, p, qv, qr, nr, qs, qg, qi, ni in reversed(LEVELS):  # graupel intercept, top down
        rho = 0.622 * p / ((0.622 + qv) * 287.04 * t)
        Dmv = 3.672 / (math.pi * 1000.0 * nr / qr) ** (1.0 / 3.0) if qr > 0 else 0.0
        x = 4.01 + math.log10(Dmv) if (t < 270.65 and qr > 0 and Dmv > 1.0e-4) else 0.01
        y = 4.31 + math.log10(max(5.0e-5, qg * rho))
        n0 = 10.0 ** (3.1 + 100.0 / (300.0 * x * y / (10.0 / x + 1.0 + 0.25 * y) + 30.0
                                     + 10.0 * y))
        n0lim = min(n0lim, max(1.0e4, min(n0, 3.0e6)))
        diag.append(n0lim)
    diag.reverse()
    for k, (t, p, qv, qr, nr, qs, qg, qi, ni) in enumerate(LEVELS):
        rho = 0.622 * p / ((0.622 + qv) * 287.04 * t)
        vfac = math.sqrt(1.1845211 / rho)
        v = {"vr": 0.0, "vnr": 0.0, "vi": 0.0, "vni": 0.0, "vs": 0.0, "vg": 0.0}
        if qr > 0:
            lam = (math.pi * 1000.0 * nr / qr) ** (1.0 / 3.0)
            v["vr"] = vfac * 4854.0 * G(5.0) / G(4.0) * lam ** 4 / (lam + 195.0) ** 5
            v["vnr"] = vfac * 4854.0 * G(3.5) / G(2.5) * lam ** 2.5 / (lam + 195.0) ** 3.5
        if qi > 0:
            lam = (math.pi / 6.0 * 890.0 * G(4.0) * ni / qi) ** (1.0 / 3.0)
            v["vi"] = vfac * 1847.5 * G(5.0) / G(4.0) / lam
            v["vni"] = vfac * 1847.5 * G(3.5) / G(2.5) / lam
        if qs > 0:
            tc = min(-0.1, t - 273.15)
            m2 = qs * rho / 0.069
            R = m2 / snow_moment(3.0, tc, m2)
            r6 = R ** 0.6357
            num = (490.6 * G(3.55) * (100.0 + 20.78 * R) ** -3.55
                   + 17.46 * r6 * G(4.1857) * (100.0 + 3.29 * R) ** -4.1857) * 40.0 * vfac
            den = (490.6 * G(3.0) * (20.78 * R) ** -3.0
                   + 17.46 * r6 * G(3.6357) * (3.29 * R) ** -3.6357)
            v["vs"] = num / den
        if qg > 0:
            lam = (math.pi * 500.0 * diag[k] / (qg * rho)) ** 0.25
            v["vg"] = vfac * 442.0 * G(4.89) / G(4.0) * lam ** -0.89
        out.append(v)
    # a level without the species takes the speeds of the level above
    for k in range(len(out) - 2, -1, -1):
        t, p, qv, qr, nr, qs, qg, qi, ni = LEVELS[k]
        for names, q in ((("vr", "vnr"), qr), (("vi", "vni"), qi), (("vs",), qs), (("vg",), qg)):
            if q == 0:
                for n in names:
                    out[k][n] = out[k + 1][n]
    return out


if __name__ == "__main__":
    for k, v in enumerate(speeds()):
        print("      {%d, %s}," % (k + 1, ", ".join("%.9e" % v[n] for n in
                                               ("vr", "vnr", "vi", "vni", "vs", "vg"))))
