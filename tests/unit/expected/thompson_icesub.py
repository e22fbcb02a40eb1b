"""Independent sublimation (kg m-3 s-1) of cloud ice on one Thompson level below ice
saturation, standard library only. Exponential ice of mass 466.00293 D^3 (ice of 890 kg m-3)
whose number N is first held to a mean size 4/lambda within 20 and 300 um
(N = m lambda^3 / (6 466.00293), at most 2.5e5 m-3 when held at 20 um); spheres of
capacitance D/2 without ventilation lose

    2 pi diffv F/(4 pi) ssi rho qsi * integral D n(D) dD = 0.5 F diffv ssi rho qsi N / lambda,

F the Srivastava and Coen factor 4 pi (1 - a s + 2 a^2 s^2 - 5 a^3 s^3) / (1 + g) with the
latent heat of sublimation 2.834e6 J/kg, diffv = 2.11e-5 (T/273.15)^1.94 (101325/p),
conductivity (5.69 + 0.0168 Tc) 1e-5 418.936, saturation over ice
611.2 exp(21.874557 Tc / (T - 7.66)). The vapour tendency is the loss over rho.
Run: python3 thompson_icesub.py
"""
import math

from thompson_vapour import vapour_growth_factor

AM = 466.00293
# T (K), p (Pa), vapour as a fraction of ice saturation, qi (kg/kg), mean size before (m)
CASES = [(250.0, 60000.0, 0.8, 1.0e-4, 6.0e-4), (250.0, 60000.0, 0.8, 1.0e-4, 3.15e-4),
         (250.0, 60000.0, 0.8, 1.0e-6, 2.1e-5), (250.0, 60000.0, 0.8, 2.0e-8, 1.9e-5),
         (250.0, 60000.0, 0.8, 1.0e-6, 1.0e-5), (240.0, 40000.0, 0.6, 5.0e-5, 1.0e-4)]


def qsat_ice(p, t):
    es = 611.2 * math.exp((t - 273.15) * 21.874557 / (t - 7.66))
    return 0.62197185 * es / (p - es)


def sublimation(t, p, s, qi, d0):
    qsi = qsat_ice(p, t)
    qv = s * qsi
    rho = 0.622 * p / ((0.622 + qv) * 287.04 * t)
    tc = t - 273.15
    m = qi * rho
    d = min(3.0e-4, max(2.0e-5, d0))
    lam = 4.0 / d
    n = m * lam ** 3 / (6.0 * AM)
    if d0 < 2.0e-5:
        n = min(2.5e5, n)
    lam = (6.0 * AM * n / m) ** (1.0 / 3.0)
    diffv = 2.11e-5 * (t / 273.15) ** 1.94 * (101325.0 / p)
    kair = (5.69 + 0.0168 * tc) * 1.0e-5 * 418.936
    ssi = s - 1.0
    vsat = rho * qsi
    F = vapour_growth_factor(t, vsat, ssi, diffv, kair)
    dep = 0.5 * F * diffv * ssi * vsat * n / lam
    return qv, -dep / rho


if __name__ == "__main__":
    for t, p, s, qi, d0 in CASES:
        qv, dqv = sublimation(t, p, s, qi, d0)
        print("      {%.1ff, %.1ff, %.9ef, %gf, %gf, %.9e}," % (t, p, qv, qi, d0, dqv))
