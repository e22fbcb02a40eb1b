"""Independent warm-rain, graupel-riming and melting rates (kg m-3 s-1, m-3 s-1) of single
Thompson levels, from the formulas of the processes, standard library only.

The level state is that of the one-level fixture of test_thompson_rates.cpp: density from
the gas law with vapour, exponential rain of the level's content and number, exponential
graupel of intercept 3e6 m-4, cloud droplets of the fixed number 2.5e8 m-3 in a gamma
distribution of shape 6, snow moments from the moment relations.
Melting depends on the vapour deficit at 0 C, dqvs0, through the latent-heat term: the
table gives it as P - Q dqvs0 (P, Q printed), the test takes dqvs0 of the level.
Run: python3 thompson_rates.py   (prints the tables of test_thompson_rates.cpp)
"""
import math

from thompson_vapour import vapour_growth_factor

G = lambda x: math.gamma(x)
RHO_NOT = 1.1845211


def snow_moment(x, tc, m2):
    la = (5.065339 - 0.062659 * tc - 3.032362 * x + 0.029469 * tc * x - 0.000285 * tc ** 2
          + 0.31255 * x ** 2 + 0.000204 * tc ** 2 * x + 0.003199 * tc * x ** 2
          - 0.015952 * x ** 3)
    b = (0.476221 - 0.015896 * tc + 0.165977 * x + 0.007468 * tc * x - 0.000141 * tc ** 2
         + 0.060366 * x ** 2 + 0.000079 * tc ** 2 * x + 0.000594 * tc * x ** 2
         - 0.003577 * x ** 3)
    return 10.0 ** la * m2 ** b


def rain_speed(D):
    return -0.1021 + 4932 * D - 955100 * D ** 2 + 7.934e7 * D ** 3 - 2.362e9 * D ** 4


def rain_bins():
    e1, e101 = 5.0e-5, 5.0e-3
    e = [math.exp(math.log(e1) + n / 100.0 * math.log(e101 / e1)) for n in range(101)]
    return [math.sqrt(e[n] * e[n + 1]) for n in range(100)]


def efficiency_rain_droplet(D, d):
    """Rain-droplet collision efficiency (Stokes-number form for p <= 0.25)."""
    p = d / D
    assert p <= 0.25 and D >= 5.0e-5 and d >= 3.0e-6
    K = rain_speed(D) * d * d * 1000.0 / (1.5462e-4 * D)
    g = math.log(9.0 * K / (1000.0 * p * p))
    K0 = math.exp(-0.1007 - 0.358 * g + 0.0261 * g * g)
    z = math.log(K / (K0 + 1.0e-15))
    E = (2.0 / math.pi * math.atan(0.1465 + 1.302 * z - 0.607 * z * z + 0.293 * z ** 3) + p) ** 2 \
        / (1.0 + p) ** 2
    return min(0.95, max(0.0, E))


def level(t, p, qv, qc, qr, nr, qs, qg, dt, qi=0.0, ni=0.0):
    rho = 0.622 * p / ((0.622 + qv) * 287.04 * t)
    tc = t - 273.15
    rdt = 1.0 / dt
    rc, rr, rs, rg, Nr = qc * rho, qr * rho, qs * rho, qg * rho, nr * rho
    vfac = math.sqrt(RHO_NOT / rho)
    vfac2 = math.sqrt(vfac)
    diffv = 2.11e-5 * (t / 273.15) ** 1.94 * (101325.0 / p)
    visc = (1.718 + 0.0049 * tc - (1.2e-5 * tc * tc if tc < 0 else 0.0)) * 1.0e-5
    svis = math.sqrt(rho / visc)
    kair = (5.69 + 0.0168 * tc) * 1.0e-5 * 418.936
    out = {}
    # rain: content = pi rho_w N / lam^3
    Dmv = 0.0
    if qr > 0:
        lamr = (math.pi * 1000.0 * Nr / rr) ** (1.0 / 3.0)
        N0r = Nr * lamr
        Dmv = 3.672 / lamr
        out["selfc_nr"] = 0.5 * (2.0 - math.exp(2300.0 * (Dmv - 1.6e-3))) * Nr * rr
    # cloud droplets: gamma distribution of shape 6, N = 2.5e8
    Dmc = 1.0e-6
    if qc > 0:
        arN = math.pi / 6.0 * 1000.0 * 2.5e8
        dm_um = max(1.0, 1.0e6 * (rc / arN) ** (1.0 / 3.0))
        lamc = (arN * G(10.0) / G(7.0) / rc) ** (1.0 / 3.0)
        Dmc = (3.0 + 6.0 + 0.672) / lamc
        if rc > 1.0e-5:  # Berry and Reinhardt
            dg_um = (G(13.0) / G(10.0)) ** (1.0 / 3.0) / lamc * 1.0e6
            db_um = (dm_um ** 3 * dg_um ** 3 - dm_um ** 6) ** (1.0 / 6.0)
            z1 = max(0.0, 6.25e-6 * dm_um * db_um ** 3 - 0.4)
            zeta = 0.027 * rc * z1
            tau = 3.72 / (rc * (max(0.0, 0.5 * db_um - 7.5) + 1.0e-12))
            out["auto_qr"] = min(rc * rdt, zeta / tau)
            out["auto_nr"] = out["auto_qr"] / (math.pi / 6.0 * 1000.0 * 6.0 * 5.0e-5 ** 3)
        if qr > 0 and Dmv > 5.0e-5 and Dmc > 1.0e-6:
            dr = rain_bins()
            b = min(100, int(100.0 * math.log(Dmv / dr[0]) / math.log(dr[99] / dr[0])) + 1)
            E = efficiency_rain_droplet(dr[b - 1], int(Dmc * 1.0e6) * 1.0e-6)
            # sweep-out by rain of fall speed 4854 D exp(-195 D), times pi/4 D^2
            sweep = math.pi / 4.0 * 4854.0 * G(4.0) * (lamr + 195.0) ** -4.0
            out["accr_qr"] = min(rc * rdt, sweep * E * vfac * rc * N0r)
    if qg > 0:  # exponential graupel of intercept 3e6: content = pi rho_g N0 / lam^4
        N0g = 3.0e6
        lamg = (math.pi * 500.0 * N0g / rg) ** 0.25
        if qc > 0 and rg >= 1.0e-5:  # graupel fall speed 442 D^0.89
            Dg = 4.0 / lamg
            vg = 442.0 * vfac * G(4.89) / G(4.0) * lamg ** -0.89
            St = vg * Dmc * Dmc * 1000.0 / (Dg * 9.0 * visc)
            E = 0.0 if St < 0.4 else (0.77 if St > 10 else 0.55 * math.log10(2.51 * St))
            out["rime_qg"] = math.pi / 4.0 * 442.0 * G(3.89) * vfac * E * rc * N0g \
                * lamg ** -3.89
        if tc >= 0:
            # melting: heat conducted minus latent heat of the vapour deficit at 0 C, through
            # the ventilated capacitance: 2 pi / lf times (0.78 + 0.31 Sc^(1/3) Re^(1/2))
            vent = (1.6178261e-5 * lamg ** -2.0
                    + 9.50331e-5 * G(2.945) * vfac2 * svis * lamg ** -2.945) * N0g
            out["melt_qg"] = (vent * tc * kair, vent * 2.5e6 * diffv)
            out["melt_nr_g_per_melt"] = N0g / lamg / rg * 10.0 ** (-0.25 * tc)
    if qi > 0 and tc < 0:  # cloud ice of shape 0 (exponential) and mass 466.00293 D^3
        ri, Ni = qi * rho, ni * rho
        lami = (466.00293 * G(4.0) * Ni / ri) ** (1.0 / 3.0)
        mi = max(1.2898434e-5, 4.0 / lami) ** 3 * 466.00293
        if rs >= 1.0e-5:  # snow of fall speed 40 D^0.55, efficiency 0.05
            m255 = snow_moment(2.55, min(-0.1, tc), rs / 0.069)
            out["sci_qs"] = math.pi / 4.0 * 40.0 * vfac * 0.05 * ri * m255
            out["sci_ni"] = out["sci_qs"] / mi
        if rr >= 1.0e-6 and Dmv > 4.0 * max(1.2898434e-5, 4.0 / lami):
            # rain of fall speed 4854 D exp(-195 D), efficiency 0.95
            sweep = math.pi / 4.0 * 4854.0 * vfac * 0.95 * N0r
            out["rci_qi"] = ri * sweep * G(4.0) * (lamr + 195.0) ** -4.0
            out["rci_nr"] = Ni * sweep * G(4.0) * (lamr + 195.0) ** -4.0
            out["rci_ni"] = out["rci_qi"] / mi
            out["rci_qr"] = min(rr * rdt, Ni * sweep * math.pi / 6.0 * 1000.0 * G(7.0)
                                * (lamr + 195.0) ** -7.0)
    if qs > 0 and tc < 0:  # deposition on snow (Srivastava and Coen, latent heat of sublimation)
        es = 611.2 * math.exp(tc * 21.874557 / (t - 7.66))
        qsi = 0.62197185 * es / (p - es)
        ssi = qv / qsi - 1.0
        vsat = rho * qsi
        F = vapour_growth_factor(t, vsat, ssi, diffv, kair)
        cap = max(0.3, min(0.5, 0.3 + (tc + 15.0) * 0.2 / -15.0))  # 0.3 to 0.5 from -15 to -30 C
        m2 = rs / 0.069
        m1, m1775 = snow_moment(1.0, tc, m2), snow_moment(1.775, tc, m2)
        # ventilation 0.86 + 0.28 Sc^(1/3) Re^(1/2), snow speed 40 D^0.55
        out["dep_qs"] = cap * F * diffv * ssi * vsat * (0.86 * m1 + 1.5197089 * vfac2 * svis
                                                        * m1775)
    if qs > 0 and tc >= 0:
        m2 = rs / 0.069
        tc0 = min(-0.1, tc)
        m0, m1 = snow_moment(0.0, tc0, m2), snow_moment(1.0, tc0, m2)
        m1775 = snow_moment(1.775, tc0, m2)
        vent = 9.706958e-6 * m1 + 1.7153197e-5 * vfac2 * svis * m1775
        out["melt_qs"] = (vent * tc * kair, vent * 2.5e6 * diffv)
        out["melt_nr_s_per_melt"] = m0 / rs * 10.0 ** (-0.75 * tc)
    return out


# t, p, qv, qc, qr, nr, qs, qg, dt [, qi, ni]
LEVELS = [(288.0, 9.0e4, 0.010, 1.5e-3, 1.0e-3, 2.0e3, 0, 0, 20.0),
          (290.0, 9.5e4, 0.012, 3.0e-3, 2.0e-4, 1.0e4, 0, 0, 20.0),
          (276.0, 8.5e4, 0.004, 1.0e-3, 0, 0, 0, 2.0e-3, 20.0),
          (276.5, 8.5e4, 0.0042, 0, 0, 0, 1.0e-3, 1.0e-3, 20.0),
          (263.0, 7.0e4, 1.5e-3, 0, 1.0e-3, 1.0e4, 1.0e-3, 0, 20.0, 1.0e-7, 1.0e3),
          (253.0, 5.0e4, 1.35e-3, 0, 0, 0, 1.0e-3, 0, 20.0),
          (241.0, 4.0e4, 4.0e-4, 0, 0, 0, 5.0e-4, 0, 20.0)]

if __name__ == "__main__":
    for lv in LEVELS:
        t, p, qv, qc, qr, nr, qs, qg, dt = lv[:9]
        qi, ni = (lv[9], lv[10]) if len(lv) > 9 else (0, 0)
        o = level(*lv)
        rows = []
        for n in ("selfc_nr", "auto_qr", "auto_nr", "accr_qr", "rime_qg", "sci_qs", "sci_ni",
                  "rci_qi", "rci_nr", "rci_ni", "rci_qr", "dep_qs"):
            if n in o:
                rows.append((n, o[n], 0.0))
        for n, nn in (("melt_qg", "melt_nr_g"), ("melt_qs", "melt_nr_s")):
            if n in o:
                P, Q = o[n]
                per = o[nn[:-2] + "_" + nn[-1] + "_per_melt"] if False else o[nn + "_per_melt"]
                rows += [(n, P, Q), (nn, per * P, per * Q)]
        print("      {{%.1ff, %.1ff, %gf, %gf, %gf, %gf, %gf, %gf, %gf, %gf}, %.1ff, {" %
              (t, p, qv, qc, qi, ni, qr, nr, qs, qg, dt))
        for n, P, Q in rows:
            print("        {&R::%s, %.9e, %.9e}," % (n, P, Q))
        print("      }},")
