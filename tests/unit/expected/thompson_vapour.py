"""Vapour-diffusion factor shared by the Thompson reference scripts, standard library only.
The vapour-growth factor with the latent heat of sublimation 2.834e6 J/kg,

    F = 4 pi (1 - a s + 2 a^2 s^2 - 5 a^3 s^3) / (1 + g),

s the supersaturation over ice, vsat = rho qsi the saturated vapour density, g and a from the
first and second temperature derivatives of vsat, diffv the vapour diffusivity and kair the
thermal conductivity of air.
"""
import math


def vapour_growth_factor(t, vsat, ssi, diffv, kair):
    Ls, Rv, oT = 2.834e6, 461.5, 1.0 / t
    A = Ls * oT / Rv - 1.0
    v1 = vsat * oT * A
    v2 = vsat * (oT * A * oT * A - 2.0 * Ls * oT ** 3 / Rv + oT * oT)
    g = Ls * diffv / kair * v1
    alpha = max(1.0e-9, 0.5 * (g / (1.0 + g)) ** 2 * v2 / v1 * vsat / v1)
    return 4.0 * math.pi * (1.0 - alpha * ssi + 2.0 * alpha ** 2 * ssi ** 2
                            - 5.0 * alpha ** 3 * ssi ** 3) / (1.0 + g)
