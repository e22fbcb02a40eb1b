#!/usr/bin/env python3
"""Expected single-point results of the Goddard 3-ice scheme, one process at a time.

Written from the scheme's formulas and its listed constants (graupel, dt = 10 s, one level so
that the density factors are 1), in 8-byte arithmetic with the exact powers in place of the
T^0.81 and x^0.2 tables; independent of the model code. Prints the C++ rows of test_goddard.cpp.
"""
import math

DT = 10.0
T_FRZ = 273.15
mag_ci, mag_cw, mag_aw, mag_bw, mag_ai, mag_bi = 7.66, 29.65, 17.67, 4302.645, 21.874557, 5807.476
qs_fac, visc_c, diff_c, cond_c = 3801.492, 1.4962860e-5, 8.7941418, 14144354.0
lam_r0, lam_g0, lam_s0, vt_r0, vt_g0, vt_s0 = 0.70804358, 0.47349724, 1.3313354, 8288.082, 751.08563, 275.88239
ve_g4, ve_s4 = 0.0925, 0.105
lv_cgs, lf_cgs = 2.501e10, 3.33e9
ls_cp = 2817.9377
c_psaci = 428.68643
c_pgmlt, c_vent_g2 = 7.5473704e-11, 8.8676882
c_pgacs, twopi, c_vent_s, ls2_rv, twopi_lf = 0.039478417, 6.2831855, 6.4616132, 1.7403155e14, 1.8868425e-9
c_pwet, c_vent_g, ci_cgs, cw_cgs = 0.25132743, 8.8676882, 2.084e7, 4.19e7
c_vent_g3, twopi_n0g = 8.8676882, 0.25132743
qc_praut, c_praut, c_pracw, twopi_n0r, c_vent_r, lv2_rv = 0.002, 1.046e-8, 623.80585, 0.50265485, 26.05193, 1.3553632e14
ex_r1, ex_s1, ex_g1, ex_r2, ex_s2, ex_g2 = 3.8, 3.42, 3.37, 2.9, 2.71, 2.685
dt_psdep, dt_pgsub, dt_prevp = twopi * DT, -(twopi_n0g * DT), -(twopi_n0r * DT)


def K(a, b):
    return 5 / (a ** 6 * b) + 2 / (a ** 5 * b ** 2) + 0.5 / (a ** 4 * b ** 3)


def air(p, t, rho_c):
    mu = visc_c * t * math.sqrt(t) / (120 + t)
    dv = diff_c * t * t ** 0.81 / p
    ka = cond_c * mu
    vent = (rho_c / (mu * dv * dv)) ** (1 / 6)
    return mu, dv, ka, vent


def qsw(p, t):
    return qs_fac / p * math.exp(mag_aw - mag_bw / (t - mag_cw))


def qsi(p, t):
    return qs_fac / p * math.exp(mag_ai - mag_bi / (t - mag_ci))


def case(kind, prs, t, fv, qc=0.0, qr=0.0, qs=0.0, qg=0.0, qi=0.0):
    """fv scales qsw (liquid) or, for the ice cases, qsi. Returns the quantities named."""
    p = 10 * prs
    over_ice = kind in ("snow_sub", "graupel_sub", "graupel_snow", "snow_ice")
    qv = fv * (qsi(p, t) if over_ice else qsw(p, t))
    rho = prs / ((287.04 + 461.5 * qv) * t)
    rho_c = 0.001 * rho
    mu, dv, ka, vent = air(p, t, rho_c)
    lam_r = lam_r0 / (rho_c * qr) ** 0.25 if qr > 0 else None
    lam_s = lam_s0 / (rho_c * qs) ** 0.25 if qs > 0 else None
    lam_g = lam_g0 / (rho_c * qg) ** 0.25 if qg > 0 else None
    out = {}
    # heating factors with eqtset 2 (the condensate as at entry)
    pitot = (prs * 1.0e-5) ** 0.28541315
    theta = t / pitot
    cvm = 718.66 + 1408.5 * qv + 4190 * (qc + qr) + 2106 * (qs + qg)
    cpm = 1005.7 + 1870 * qv + 4190 * (qc + qr) + 2106 * (qs + qg)
    hfac = 718.66 / (1005.7 * cvm * pitot)
    pfac = (1 - 0.28541315 * cpm / (287.04 + 461.5 * qv)) * 461.5 * theta / cvm
    lv, ls = 3134708 - 2320 * t, 2898463.5 - 236 * t
    dL = ls * hfac - pfac
    if qr > 0:
        out["vtr"] = 0.01 * vt_r0 * (rho_c * qr) ** 0.2
    if qs > 0:
        out["vts"] = 0.01 * vt_s0 * (rho_c * qs) ** ve_s4
    if qg > 0:
        out["vtg"] = 0.01 * vt_g0 * (rho_c * qg) ** ve_g4
    if kind == "warm":  # autoconversion and accretion rates, the budget terms tauto, taccr
        e = qc - qc_praut
        out["praut"] = rho_c * e * e / (1.2e-4 + c_praut / e)
        out["pracw"] = c_pracw * qc * lam_r ** -ex_r1
    if kind == "evap":  # rain evaporation over the step
        b = 1 / (t - mag_cw)
        q = qsw(p, t)
        adj = max((q - qv) / (1 + mag_bw * 2486.8252 * q * b * b), 0)
        pe = ((qv / q - 1) * dt_prevp * (c_vent_r * vent * lam_r ** -ex_r2 + 0.78 / lam_r ** 2)
              / (rho_c * lv2_rv / (t * t * ka) + 1 / (q * dv)))
        out["prevp"] = min(max(pe, 0), qr, adj)
        out["thp"] = -(hfac * lv - pfac) * out["prevp"]
    if kind == "melt":  # snow melting in water-saturated air: all of it goes to rain
        tm = t - T_FRZ
        E = ka * tm - (qs_fac / p - qv) * rho_c * lv_cgs * dv
        ps = 0.0 if qs <= 0 else DT * twopi_lf / rho_c * E * (0.78 / lam_s ** 2 + c_vent_s * vent * lam_s ** -ex_s2)
        out["psmlt"] = max(min(ps, qs), 0) if qs > 0 else 0.0
        pg = (1 / rho_c) * (0.78 / lam_g ** 2 + lam_g ** -ex_g2 * vent * c_vent_g2) * E * c_pgmlt * DT if qg > 0 else 0.0
        out["pgmlt"] = max(min(pg, qg), 0)
    if kind in ("snow_sub", "graupel_sub"):
        a = 1 / (t - mag_ci)
        q = qsi(p, t)
        si = qv / q - 1
        den = rho_c * ls2_rv / (t * t * ka) + 1 / (dv * q)
        adj = (qv - q) / (1 + mag_bi * ls_cp * q * a * a)
        adjn = min(adj, 0)
        if kind == "snow_sub":
            s0 = si * dt_psdep * (c_vent_s * vent * lam_s ** -ex_s2 + 0.78 / lam_s ** 2) / den
            out["pssub"] = max(min(s0, 0), -qs, adjn)
            out["thp"] = out["pssub"] * dL
        else:
            g0 = si * dt_pgsub * (0.78 / lam_g ** 2 + lam_g ** -ex_g2 * vent * c_vent_g3) / den
            out["pgsub"] = min(max(g0, 0), qg, max(-adjn, 0))
            out["thp"] = -out["pgsub"] * dL
    if kind == "snow_ice":  # snow collects cloud ice in ice-saturated air (no other process)
        out["dqs"] = 0.1 * c_psaci * qi * lam_s ** -ex_s1 * DT
    if kind == "graupel_snow":  # dry growth: graupel collects snow, efficiency exp(0.09 Tc) / 100
        tc = t - T_FRZ
        vs = 100 * out["vts"]
        vg = 100 * out["vtg"]
        egs = math.exp(0.09 * tc) * 0.01
        pgacs = egs * (c_pgacs / rho_c) * abs(vg - vs) * K(lam_s, lam_g)
        pgacs1 = (c_pgacs / rho_c) * abs(vg - vs) * K(lam_s, lam_g)
        gv = vent * c_vent_g
        pwet = (pgacs1 * (ci_cgs * tc + lf_cgs) + (c_pwet / rho_c)
                * (rho_c * lv_cgs * dv * (qs_fac / p - qv) - ka * tc)
                * (0.78 / lam_g ** 2 + gv * lam_g ** -ex_g2)) / (cw_cgs * tc + lf_cgs)
        assert pwet >= pgacs, "wet growth"
        out["dqg"] = pgacs * DT
    return qv, out


CASES = [
    ("warm", 90000.0, 285.0, 1.0, 2.5e-3, 1.0e-3, 0.0, 0.0),
    ("evap", 90000.0, 285.0, 0.6, 0.0, 1.0e-3, 0.0, 0.0),
    ("evap", 100000.0, 303.0, 0.8, 0.0, 2.0e-2, 0.0, 0.0),  # heavy warm rain: cp_m moisture terms
    ("melt", 90000.0, 276.0, 1.0, 0.0, 0.0, 1.0e-3, 0.0),
    ("melt", 90000.0, 276.0, 1.0, 0.0, 0.0, 0.0, 2.0e-3),
    ("snow_sub", 70000.0, 263.0, 0.7, 0.0, 0.0, 1.0e-3, 0.0),
    ("graupel_sub", 70000.0, 263.0, 0.7, 0.0, 0.0, 0.0, 2.0e-3),
    ("graupel_snow", 70000.0, 263.0, 1.0, 0.0, 0.0, 2.0e-3, 3.0e-3),
    ("snow_ice", 70000.0, 263.0, 1.0, 0.0, 0.0, 2.0e-3, 0.0, 3.0e-4),
]



def row_values(c, out):
    """vtr, vts, vtg, tauto rate, taccr rate, tevar amount, dqr, dqs, dqg, dqi, theta'
    (NAN: not checked)."""
    kind = c[0]
    nan = float("nan")
    v = dict(vtr=out.get("vtr", 0.0), vts=out.get("vts", 0.0), vtg=out.get("vtg", 0.0),
             tauto=nan, taccr=nan, tevar=nan, dqr=nan, dqs=nan, dqg=nan, dqi=nan,
             thp=out.get("thp", nan))
    if kind == "warm":
        v.update(tauto=out["praut"], taccr=out["pracw"])
    if kind == "evap":
        v.update(tevar=out["prevp"], dqr=-out["prevp"])
    if kind == "melt":
        v.update(dqr=out["psmlt"] + out["pgmlt"])
    if kind == "snow_sub":
        v.update(dqs=out["pssub"])
    if kind == "graupel_sub":
        v.update(dqg=-out["pgsub"])
    if kind == "graupel_snow":
        v.update(dqg=out["dqg"], dqs=-out["dqg"])
    if kind == "snow_ice":
        v.update(dqs=out["dqs"], dqi=-out["dqs"])
    return [v[k] for k in ("vtr", "vts", "vtg", "tauto", "taccr", "tevar", "dqr", "dqs", "dqg",
                           "dqi", "thp")]


def f(x):
    if x != x:
        return "nan"
    t = "%.9g" % x
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


def cxx_rows():
    for c in CASES:
        qv, out = case(*c)
        over_ice = c[0] in ("snow_sub", "graupel_sub", "graupel_snow", "snow_ice")
        qi = c[8] if len(c) > 8 else 0.0
        head = '{"%s", %s, %s, %s, %s, ' % (c[0], f(c[1]), f(c[2]), f(c[3]), "true" if over_ice else "false")
        head += ", ".join(f(x) for x in list(c[4:8]) + [qi]) + ","
        print("      " + head)
        print("       " + ", ".join(f(x) for x in row_values(c, out)) + "},")


if __name__ == "__main__":
    cxx_rows()
