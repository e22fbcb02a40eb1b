#!/usr/bin/env python3
"""Expected process tendencies and fall speeds of one level of the two-moment scheme with
graupel (or hail), written out from the scheme's published rate formulas in double
precision (standard library only). Prints the C++ table used by test_morrison_column.cpp
(MorrisonRates): per case the inputs, then for each tendency the value and the sum of the
magnitudes of the rates that make it (the scale of its rounding error).

Run:  python3 tests/unit/expected/morrison_rates.py
"""
import math
import struct

PI = math.pi


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def G(x):
    return math.gamma(x)


class Consts:
    def __init__(self, ihail):
        self.ai, self.bi, self.as_, self.bs = 700.0, 1.0, 11.72, 0.41
        self.ar, self.br, self.bc = 841.99664, 0.8, 2.0
        self.ag, self.bg = (19.3, 0.37) if ihail == 0 else (114.5, 0.5)
        self.rhow, self.rhosn = 997.0, 100.0
        self.rhog = 400.0 if ihail == 0 else 900.0
        self.r, self.rv, self.cp, self.cpw = 287.04, 461.5, 1005.7, 4190.0
        self.ep2 = self.r / self.rv
        self.lv1, self.lv2, self.ls1, self.ls2 = 3134708.0, 2320.0, 2898463.5, 236.0
        self.tmelt, self.g = 273.15, 9.81
        self.rhosu = 85000.0 / (self.r * 273.15)
        self.aimm, self.bimm = 0.66, 100.0
        self.f1s, self.f2s, self.f1r, self.f2r = 0.86, 0.28, 0.78, 0.308
        self.qsmall, self.dcs = 1.0e-14, 125.0e-6
        self.mi0 = 4.0 / 3.0 * PI * 500.0 * 1.0e-15
        self.mg0, self.mmult = 1.6e-10, 4.0 / 3.0 * PI * 500.0 * 125.0e-18
        self.rin, self.d_b = 0.1e-6, 3.0e-4
        self.ndcnst = 250.0
        # slope limits (1/m) from the mean-diameter limits
        self.lami = (1.0 / (2.0 * self.dcs + 100.0e-6), 1.0e6)
        self.lamr = (1.0 / 2800.0e-6, 1.0 / 20.0e-6)
        self.lams = (1.0 / 2000.0e-6, 1.0 / 10.0e-6)
        self.lamg = (1.0 / 2000.0e-6, 1.0 / 20.0e-6)
        # mass-diameter coefficients times Gamma(d + 1) (d = 3)
        self.ci = 6.0 * PI * 500.0 / 6.0
        self.cs = 6.0 * PI * self.rhosn / 6.0
        self.cg = 6.0 * PI * self.rhog / 6.0
        self.cr = PI * self.rhow
        self.mr25 = 4.0 / 3.0 * PI * self.rhow * 25.0e-6 ** 3  # drop of 25 um radius


def dist(q, n, c, lim):
    """Exponential distribution of mass q, number n: slope, intercept, number (clipped)."""
    lam = (c * n / q) ** (1.0 / 3.0)
    n0 = n * lam
    if lam < lim[0] or lam > lim[1]:
        lam = lim[0] if lam < lim[0] else lim[1]
        n0 = lam ** 4 * q / c
        n = n0 / lam
    return lam, n0, n


def cloud_mu(nc, rho):
    x = 0.0005714 * (nc / 1.0e6 * rho) + 0.2714
    return min(max(1.0 / (x * x) - 1.0, 2.0), 10.0)


def cloud_lam(q, n, mu, C):
    lam = (PI / 6.0 * C.rhow * n * G(mu + 4.0) / (q * G(mu + 1.0))) ** (1.0 / 3.0)
    lo, hi = (mu + 1.0) / 60.0e-6, (mu + 1.0) / 1.0e-6
    if lam < lo or lam > hi:
        lam = lo if lam < lo else hi
        n = lam ** 3 * q * G(mu + 1.0) / G(mu + 4.0) / (PI / 6.0 * C.rhow)
    return lam, n


def fall(lam, coef, b, cap):
    """Mass- and number-weighted speeds of an exponential distribution, V = coef D^b."""
    return (min(coef * G(4.0 + b) / 6.0 / lam ** b, cap), min(coef * G(1.0 + b) / lam ** b, cap))


class Sum:
    """A tendency as a sum of rates, with the sum of their magnitudes."""

    def __init__(self):
        self.v, self.a = 0.0, 0.0

    def add(self, *xs):
        for x in xs:
            self.v += x
            self.a += abs(x)


def level(case):
    C = Consts(case["ihail"])
    dt = case["dt"]
    t, p, qv, rho = (f32(case[k]) for k in ("t", "p", "qv", "rho"))
    q = {s: f32(case.get("q" + s, 0.0)) for s in "crisg"}
    n = {s: f32(case.get("n" + s, 0.0)) for s in "risg"}
    lv, ls = C.lv1 - C.lv2 * t, C.ls1 - C.ls2 * t
    lf = ls - lv
    cpm = C.cp * (1.0 + 0.887 * qv)
    hl, hi, hf = lv / cpm, ls / cpm, lf / cpm
    esl = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    esi = min(611.2 * math.exp(21.874557 * (t - 273.15) / (t - 7.66)), esl)
    qsl, qsi = C.ep2 * esl / (p - esl), C.ep2 * esi / (p - esi)
    satl, sati = qv / qsl, qv / qsi
    visc = 1.496e-6 * t ** 1.5 / (t + 120.0)
    rfp, rfi = (C.rhosu / rho) ** 0.54, (C.rhosu / rho) ** 0.35
    vi, vr, vs, vg = C.ai * rfi, C.ar * rfp, C.as_ * rfp, C.ag * rfp
    vc = C.rhow * C.g / (18.0 * visc)
    kair = 1414.0 * visc
    dv = 8.794e-5 * t ** 1.81 / p
    sc = visc / (rho * dv)
    psl = 1.0 + lv * lv * qsl / (C.rv * t * t * cpm)
    psi = 1.0 + ls * ls * qsi / (C.rv * t * t * cpm)
    nc = C.ndcnst * 1.0e6 / rho
    qc, qr, qi, qs, qg = (q[s] for s in "crisg")
    nr, ni, ns, ng = (n[s] for s in "risg")

    lamr = n0r = lams = n0s = lamg = n0g = lami = n0i = lamc = mu = 0.0
    if qr > 0: lamr, n0r, nr = dist(qr, nr, C.cr, C.lamr)
    if qs > 0: lams, n0s, ns = dist(qs, ns, C.cs, C.lams)
    if qg > 0: lamg, n0g, ng = dist(qg, ng, C.cg, C.lamg)
    if qi > 0: lami, n0i, ni = dist(qi, ni, C.ci, C.lami)
    if qc > 0:
        mu = cloud_mu(nc, rho)
        lamc, nc = cloud_lam(qc, nc, mu, C)
    warm = t >= C.tmelt
    fr = fall(lamr, vr, C.br, 9.1 * rfp) if qr > 0 else (0.0, 0.0)
    fs = fall(lams, vs, C.bs, 1.2 * rfp) if qs > 0 else (0.0, 0.0)
    fg = fall(lamg, vg, C.bg, 20.0 * rfp) if qg > 0 else (0.0, 0.0)
    r = {}  # rates by name

    def mrain_coll(n0x, lamx, fx):
        # mass of rain collected by snow or graupel (rain's mass moments)
        return (PI * PI * C.rhow * math.sqrt((1.2 * fr[0] - 0.95 * fx[0]) ** 2 + 0.08 * fx[0] * fr[0])
                * rho * n0r * n0x / lamr ** 3
                * (2.0 / (lamr ** 2 * lamx ** 2) + 5.0 / (lamx * lamr ** 3) + 0.5 / (lamx ** 3 * lamr)))

    def nrain_coll(n0x, lamx, fx):
        return (PI / 2.0 * rho * math.sqrt(1.7 * (fr[1] - fx[1]) ** 2 + 0.3 * fr[1] * fx[1]) * n0r * n0x
                * (1.0 / (lamr ** 3 * lamx) + 1.0 / (lamr ** 2 * lamx ** 2) + 1.0 / (lamr * lamx ** 3)))

    def vent(n0x, lamx, coef, b, f1, f2):
        # 2 pi N0 rho Dv times the ventilated first moment
        return 2.0 * PI * n0x * rho * dv * (
            f1 / lamx ** 2 + f2 * math.sqrt(coef * rho / visc) * sc ** (1.0 / 3.0)
            * G(2.5 + b / 2.0) / lamx ** (2.5 + b / 2.0))

    names = ("auto", "n_auto_c", "n_auto_r", "accr", "n_accr", "n_rself", "revp", "n_revp")
    for k in names: r[k] = 0.0
    # autoconversion and accretion (droplet number per cm^3)
    if qc >= 1.0e-6:
        r["auto"] = 1350.0 * qc ** 2.47 * (nc / 1.0e6 * rho) ** -1.79
        r["n_auto_c"] = min(r["auto"] / (qc / nc), nc / dt)
        r["n_auto_r"] = min(r["auto"] / C.mr25, r["n_auto_c"])
    if qr >= 1.0e-8 and qc >= 1.0e-8:
        r["accr"] = 67.0 * (qc * qr) ** 1.15
        r["n_accr"] = r["accr"] / (qc / nc)
    if qr >= 1.0e-8:
        f = 1.0 if 1.0 / lamr < C.d_b else 2.0 - math.exp(2300.0 * (1.0 / lamr - C.d_b))
        r["n_rself"] = -5.78 * f * nr * qr * rho
    epsr = vent(n0r, lamr, vr, C.br, C.f1r, C.f2r) if qr > 0 else 0.0
    if qsl > qv:
        r["revp"] = min(epsr * (qv - qsl) / psl, 0.0)
        if qv - dt * r["revp"] > qsl: r["revp"] = (qv - qsl) / dt

    T = {k: Sum() for k in ("qv", "qc", "qr", "qi", "qs", "qg", "nc", "nr", "ni", "ns", "ng", "t")}
    loss = lambda m, qx: max(-1.0, m * dt / qx)

    if warm:
        rcs = mrain_coll(n0s, lams, fs) if qr >= 1e-8 and qs >= 1e-8 else 0.0
        rcg = mrain_coll(n0g, lamg, fg) if qr >= 1e-8 and qg >= 1e-8 else 0.0
        nrcg = nrain_coll(n0g, lamg, fg) - rcg / 5.2e-7 if qr >= 1e-8 and qg >= 1e-8 else 0.0
        smlt = sevm = gmlt = gevm = 0.0
        if qs >= 1e-8:
            e = vent(n0s, lams, vs, C.bs, C.f1s, C.f2s) / (rho * dv)
            smlt = kair * (C.tmelt - t) / lf * e - C.cpw / lf * (t - 273.15) * rcs
            if satl < 1.0:
                sevm = max(e * rho * dv * (qv - qsl) / psl, smlt)
                smlt -= sevm
        if qg >= 1e-8:
            e = vent(n0g, lamg, vg, C.bg, C.f1s, C.f2s) / (rho * dv)
            gmlt = kair * (C.tmelt - t) / lf * e - C.cpw / lf * (t - 273.15) * rcg
            if satl < 1.0:
                gevm = max(e * rho * dv * (qv - qsl) / psl, gmlt)
                gmlt -= gevm
        au, ac, rv_ = r["auto"], r["accr"], r["revp"]
        if qc > 0 and qc < (au + ac) * dt:
            x = qc / ((au + ac) * dt); au *= x; ac *= x
        if qs > 0 and qs < -(smlt + sevm) * dt:
            x = qs / (-(smlt + sevm) * dt); smlt *= x; sevm *= x
        if qg > 0 and qg < -(gmlt + gevm) * dt:
            x = qg / (-(gmlt + gevm) * dt); gmlt *= x; gevm *= x
        if qr > 0 and qr < (-rv_ - ac - au + smlt + gmlt) * dt:
            rv_ = -(qr / dt + ac + au - smlt - gmlt)
        T["qv"].add(-rv_, -sevm, -gevm)
        T["t"].add(sevm * hi, gevm * hi, rv_ * hl, smlt * hf, gmlt * hf)
        T["qc"].add(-ac, -au)
        T["qr"].add(ac, rv_, au, -smlt, -gmlt)
        T["qs"].add(sevm, smlt)
        T["qg"].add(gevm, gmlt)
        T["nc"].add(-r["n_accr"], -r["n_auto_c"])
        T["nr"].add(r["n_auto_r"], r["n_rself"], -nrcg)
        if rv_ < 0: T["nr"].add(loss(rv_, qr) * nr / dt)
        if sevm + smlt < 0: T["ns"].add(loss(sevm + smlt, qs) * ns / dt)
        if smlt < 0: T["nr"].add(-loss(smlt, qs) * ns / dt)
        if gevm + gmlt < 0: T["ng"].add(loss(gevm + gmlt, qg) * ng / dt)
        if gmlt < 0: T["nr"].add(-loss(gmlt, qg) * ng / dt)
        post = dict(qc0=q["c"], qc=qc, qr=qr, qi=0.0, qs=qs, qg=qg, nr=nr, ni=ni, ns=ns, ng=ng, nc=nc)
        return finish(case, C, T, post, dt, rho, rfp, rfi, vi, vr, vs, vg, vc)

    # ---- below the melting point
    cdist = nc / G(mu + 1.0) if qc > 0 else 0.0
    efrz = math.exp(C.aimm * (273.15 - t)) - 1.0
    m = {k: 0.0 for k in ("cfrz", "cws", "cwg", "cwi", "rcs", "srg", "rcg", "spl_cs", "spl_rs",
                          "spl_cg", "spl_rg", "csg", "rsg", "rfrz", "iauto", "ics", "rfi_g",
                          "icr_g", "rfi_s", "icr_s", "inuc", "idep", "sdep", "gdep", "isub",
                          "ssub", "gsub")}
    nn = {k: 0.0 for k in ("cfrz", "sagg", "cws", "cwg", "cwi", "rcs", "rcg", "spl_cs", "spl_rs",
                           "spl_cg", "spl_rg", "csg", "rsg", "rfrz", "iauto", "ics", "icr_g",
                           "icr_s", "inuc")}
    if qc > 0 and t < 269.15:
        nacnt = 1000.0 * math.exp(0.262 * (C.tmelt - t) - 2.8)  # contact nuclei per m^3
        mfp = 7.37 * t / (2880.0 * p) / 100.0
        dap = 4.0 * PI * 1.38e-23 / (6.0 * PI * C.rin) * t * (1.0 + mfp / C.rin) / visc
        m["cfrz"] = (PI * PI / 3.0 * C.rhow * dap * nacnt * cdist * G(mu + 5.0) / lamc ** 4
                     + PI * PI / 36.0 * C.rhow * C.bimm * cdist * G(mu + 7.0) / lamc ** 6 * efrz)
        nn["cfrz"] = min(2.0 * PI * dap * nacnt * cdist * G(mu + 2.0) / lamc
                         + PI / 6.0 * C.bimm * cdist * G(mu + 4.0) / lamc ** 3 * efrz, nc / dt)
    eci, eii, eri = 0.7, 0.1, 1.0
    if qs >= 1e-8:
        e = (2.0 + C.bs) / 3.0
        cons15 = (-1108.0 * eii * PI ** ((1.0 - C.bs) / 3.0) * C.rhosn ** ((-2.0 - C.bs) / 3.0)
                  / (4.0 * 720.0))
        nn["sagg"] = cons15 * vs * (rho * qs) ** e * (rho * ns) ** ((4.0 - C.bs) / 3.0) / rho
        if qc > 0:
            x = G(C.bs + 3.0) * PI / 4.0 * eci * vs * rho * n0s / lams ** (C.bs + 3.0)
            m["cws"], nn["cws"] = x * qc, x * nc
    if qg >= 1e-8 and qc > 0:
        x = G(C.bg + 3.0) * PI / 4.0 * eci * vg * rho * n0g / lamg ** (C.bg + 3.0)
        m["cwg"], nn["cwg"] = x * qc, x * nc
    if qi >= 1e-8 and qc > 0 and 1.0 / lami >= 1.0e-4:
        x = G(C.bi + 3.0) * PI / 4.0 * eci * vi * rho * n0i / lami ** (C.bi + 3.0)
        m["cwi"], nn["cwi"] = x * qc, x * nc
    if qr >= 1e-8 and qs >= 1e-8:
        m["rcs"] = min(mrain_coll(n0s, lams, fs), qr / dt)
        nn["rcs"] = nrain_coll(n0s, lams, fs)
        if qs >= 1e-4 and qr >= 1e-4:
            m["srg"] = (PI * PI * eri * C.rhosn
                        * math.sqrt((1.2 * fr[0] - 0.95 * fs[0]) ** 2 + 0.08 * fs[0] * fr[0])
                        * rho * n0r * n0s / lams ** 3
                        * (5.0 / (lams ** 3 * lamr) + 2.0 / (lams ** 2 * lamr ** 2)
                           + 0.5 / (lams * lamr ** 3)))
    if qr >= 1e-8 and qg >= 1e-8:
        m["rcg"] = min(mrain_coll(n0g, lamg, fg), qr / dt)
        nn["rcg"] = nrain_coll(n0g, lamg, fg)
    window = 265.16 < t < 270.16
    fm = (270.16 - t) / 2.0 if t > 268.16 else (t - 265.16) / 3.0
    for host, qh, coll in (("s", qs, ("cws", "rcs")), ("g", qg, ("cwg", "rcg"))):
        if qh >= 1e-4 and (qc >= 5e-4 or qr >= 1e-4) and (m[coll[0]] > 0 or m[coll[1]] > 0) and window:
            for src, key in zip("cr", coll):
                if m[key] > 0:
                    nspl = 35.0e4 * m[key] * fm * 1000.0   # splinters per kg of rime
                    nn["spl_" + src + host] = nspl
                    m["spl_" + src + host] = min(nspl * C.mmult, m[key])
                    m[key] -= m["spl_" + src + host]
    if m["cws"] > 0 and qs >= 1e-4 and qc >= 5e-4:
        cons17 = (4.0 * 2.0 * 3.0 * C.rhosu * PI * eci * eci * G(2.0 * C.bs + 2.0)
                  / (8.0 * (C.rhog - C.rhosn)))
        m["csg"] = min(m["cws"], cons17 * dt * n0s * qc * qc * vs * vs
                       / (rho * lams ** (2.0 * C.bs + 2.0)))
        nn["csg"] = min(max(C.rhosn / (C.rhog - C.rhosn) * m["csg"], 0.0) / C.mg0 * rho, ns / dt)
        m["cws"] -= m["csg"]
    if m["rcs"] > 0 and qs >= 1e-4 and qr >= 1e-4:
        a = C.rhosn ** 2 * (4.0 / lams) ** 6
        b = C.rhow ** 2 * (4.0 / lamr) ** 6
        x = min(max(a / (a + b), 0.0), 1.0)
        m["rsg"] = (1.0 - x) * m["rcs"]
        nn["rsg"] = min((1.0 - x) * nn["rcs"], nr / dt, ns / dt)
        m["rcs"] -= m["rsg"]
        nn["rcs"] -= nn["rsg"]
        m["srg"] *= (1.0 - x)
    if t < 269.15 and qr > 0:
        m["rfrz"] = 20.0 * PI * PI * C.rhow * C.bimm * nr * efrz / lamr ** 6
        nn["rfrz"] = min(PI * nr * C.bimm * efrz / lamr ** 3, nr / dt)
    if qi >= 1e-8 and sati >= 1.0:
        x = 4.0 / (C.dcs * 500.0) * (qv - qsi) * rho * n0i * math.exp(-lami * C.dcs) * dv / psi
        m["iauto"] = PI * 500.0 * C.dcs ** 3 / 6.0 * x
        nn["iauto"] = min(x, ni / dt)
    if qs >= 1e-8 and qi > 0:
        x = PI / 4.0 * eii * G(C.bs + 3.0) * vs * rho * n0s / lams ** (C.bs + 3.0)
        m["ics"], nn["ics"] = x * qi, min(x * ni, ni / dt)
    if qr >= 1e-8 and qi >= 1e-8:
        qq = n0r * vr * rho / lamr ** (C.br + 3.0)
        ncol = min(PI / 4.0 * eri * G(C.br + 3.0) * ni * qq, nr / dt, ni / dt)
        mfrz = PI * PI / 24.0 * C.rhow * eri * G(C.br + 6.0) * ni * qq / lamr ** 3
        mcol = PI / 4.0 * eri * G(C.br + 3.0) * qi * qq
        b = "g" if qr >= 1e-4 else "s"
        nn["icr_" + b], m["rfi_" + b], m["icr_" + b] = ncol, mfrz, mcol
    if (satl >= 0.999 and t <= 265.15) or sati >= 1.08:
        nin = max(min(0.005 * math.exp(0.304 * (C.tmelt - t)) * 1000.0, 500000.0) / rho, 0.0)
        if nin > ni + ns + ng:
            nn["inuc"] = (nin - ni - ns - ng) / dt
            m["inuc"] = nn["inuc"] * C.mi0
    epsi = 2.0 * PI * n0i * rho * dv / lami ** 2 if qi > 0 else 0.0
    epss = vent(n0s, lams, vs, C.bs, C.f1s, C.f2s) if qs > 0 else 0.0
    epsg = vent(n0g, lamg, vg, C.bg, C.f1s, C.f2s) if qg > 0 else 0.0
    ssat = (qv - qsi) / psi
    phi = 0.0
    if qi > 0:
        phi = 1.0 - math.exp(-lami * C.dcs) * (1.0 + lami * C.dcs)
        m["idep"] = epsi * ssat * phi
    if qs > 0:
        m["sdep"] = epss * ssat + epsi * ssat * (1.0 - phi)
    else:
        m["idep"] += epsi * ssat * (1.0 - phi)
    m["gdep"] = epsg * ssat
    revp = r["revp"]
    d = (qv - qsi) / dt
    s = m["idep"] + m["sdep"] + m["inuc"] + m["gdep"]
    case["sinks_over_excess"] = s / d if d != 0.0 else 0.0
    if (d > 0 and s > 0.9999 * d) or (d < 0 and s < 0.9999 * d):
        for k in ("idep", "sdep", "inuc", "gdep"): m[k] *= 0.9999 * d / s
    for a, b in (("idep", "isub"), ("sdep", "ssub"), ("gdep", "gsub")):
        if m[a] < 0: m[b], m[a] = m[a], 0.0
    au, ac = r["auto"], r["accr"]
    # conservation of each species over the step
    cl = [au, ac, m["cfrz"], m["cws"], m["cwi"], m["spl_cs"], m["cwg"], m["csg"], m["spl_cg"]]
    if sum(cl) * dt > qc and qc > 0:
        x = qc / (sum(cl) * dt)
        au, ac = au * x, ac * x
        for k in ("cfrz", "cws", "cwi", "spl_cs", "cwg", "csg", "spl_cg"): m[k] *= x
    spl = m["spl_cs"] + m["spl_cg"] + m["spl_rs"] + m["spl_rg"]
    isink = (-m["idep"] - m["cfrz"] + m["iauto"] + m["ics"] - spl - m["inuc"] + m["icr_g"]
             + m["icr_s"] - m["isub"] - m["cwi"]) * dt
    if isink > qi and qi > 0:
        x = ((qi / dt + m["idep"] + m["cfrz"] + spl + m["inuc"] + m["cwi"])
             / (m["iauto"] + m["ics"] + m["icr_g"] + m["icr_s"] - m["isub"]))
        for k in ("iauto", "ics", "icr_g", "icr_s", "isub"): m[k] *= x
    rl = ("spl_rs", "spl_rg", "rcs", "rfrz", "rfi_g", "rfi_s", "rsg", "rcg")
    rsink = (sum(m[k] for k in rl) - revp - au - ac) * dt
    if rsink > qr and qr > 0:
        x = (qr / dt + au + ac) / (-revp + sum(m[k] for k in rl))
        revp *= x
        for k in rl: m[k] *= x
    ssink = (-m["sdep"] - m["cws"] - m["ics"] - m["iauto"] - m["rcs"] - m["ssub"] + m["srg"]
             - m["rfi_s"] - m["icr_s"]) * dt
    if ssink > qs and qs > 0:
        x = ((qs / dt + m["sdep"] + m["cws"] + m["ics"] + m["iauto"] + m["rcs"] + m["rfi_s"]
              + m["icr_s"]) / (-m["ssub"] + m["srg"]))
        m["ssub"] *= x; m["srg"] *= x
    gsrc = (m["cwg"] + m["rcg"] + m["csg"] + m["rsg"] + m["gdep"] + m["rfrz"] + m["rfi_g"]
            + m["icr_g"] + m["srg"])
    if (-gsrc - m["gsub"]) * dt > qg and qg > 0:
        m["gsub"] *= (qg / dt + gsrc) / (-m["gsub"])
    vap = ("idep", "sdep", "inuc", "isub", "ssub", "gdep", "gsub")
    T["qv"].add(-revp, *(-m[k] for k in vap))
    T["t"].add(*(m[k] * hi for k in vap), revp * hl,
               *(m[k] * hf for k in ("cwi", "cws", "cfrz", "rfrz", "spl_cs", "spl_cg", "spl_rs",
                                     "spl_rg", "rcs", "cwg", "rcg", "csg", "rsg", "rfi_g", "rfi_s")))
    T["qc"].add(-ac, -au, *(-m[k] for k in ("cfrz", "cws", "cwi", "spl_cs", "spl_cg", "cwg", "csg")))
    T["qi"].add(*(m[k] for k in ("inuc", "idep", "isub", "cwi", "cfrz", "spl_cs", "spl_cg",
                                 "spl_rs", "spl_rg")),
                *(-m[k] for k in ("iauto", "ics", "icr_g", "icr_s")))
    T["qr"].add(au, ac, revp, *(-m[k] for k in ("rcs", "rfrz", "spl_rs", "spl_rg", "rfi_g",
                                                "rfi_s", "rcg", "rsg")))
    T["qs"].add(*(m[k] for k in ("sdep", "cws", "ics", "rcs", "iauto", "ssub", "rfi_s", "icr_s")),
                -m["srg"])
    T["qg"].add(*(m[k] for k in ("rcg", "cwg", "csg", "rsg", "gdep", "gsub", "rfrz", "rfi_g",
                                 "icr_g", "srg")))
    T["nc"].add(*(-nn[k] for k in ("cfrz", "cws", "cwi", "cwg")), -r["n_accr"], -r["n_auto_c"])
    T["ni"].add(*(nn[k] for k in ("cfrz", "spl_cs", "spl_cg", "spl_rs", "spl_rg", "inuc")),
                *(-nn[k] for k in ("iauto", "ics", "icr_g", "icr_s")))
    T["ns"].add(nn["iauto"], nn["sagg"], -nn["csg"], -nn["rsg"], nn["icr_s"])
    T["ng"].add(nn["rfrz"], nn["csg"], nn["rsg"], nn["icr_g"])
    T["nr"].add(r["n_auto_r"], r["n_rself"],
                *(-nn[k] for k in ("rcs", "rfrz", "icr_g", "icr_s", "rcg", "rsg")))
    if m["isub"] < 0: T["ni"].add(loss(m["isub"], qi) * ni / dt)
    if m["ssub"] < 0: T["ns"].add(loss(m["ssub"], qs) * ns / dt)
    if revp < 0: T["nr"].add(loss(revp, qr) * nr / dt)
    if m["gsub"] < 0: T["ng"].add(loss(m["gsub"], qg) * ng / dt)
    post = dict(qc0=q["c"], qc=qc, qr=qr, qi=qi, qs=qs, qg=qg, nr=nr, ni=ni, ns=ns, ng=ng, nc=nc)
    return finish(case, C, T, post, dt, rho, rfp, rfi, vi, vr, vs, vg, vc)


def adjust(C, T, t, p, qv, qc, dt):
    """One-step saturation adjustment at fixed pressure of the state after the rates; the
    change counts when it moves the temperature by 1e-4 K or more."""
    tt, qvt, qct = t + dt * T["t"].v, qv + dt * T["qv"].v, qc + dt * T["qc"].v
    es = 611.2 * math.exp(17.67 * (tt - 273.15) / (tt - 29.65))
    qvs = 0.62197185 * es / (p - es)
    lhv = C.lv1 - C.lv2 * tt
    x = (qvs - qvt) / (1.0 + qvs * lhv * 17.67 * 243.5 / (C.cp * (tt - 29.65) ** 2))
    if qvt + x < 1.0e-20: x = 1.0e-20 - qvt
    x = min(x, max(qct, 0.0))
    dtemp = -lhv * x / (C.cp * (1.0 + 0.887 * (qvt + x)))
    assert dtemp == 0.0 or abs(dtemp) > 2.0e-4, dtemp
    if abs(dtemp) >= 1.0e-4:
        T["qv"].add(x / dt)
        T["qc"].add(-x / dt)
        T["t"].add(dtemp / dt)
    return -x / dt if abs(dtemp) >= 1.0e-4 else 0.0


def finish(case, C, T, post, dt, rho, rfp, rfi, vi, vr, vs, vg, vc):
    """Fall speeds of the state after the process tendencies and the adjustment (as the
    sedimentation sees it)."""
    v = {}
    post["cond"] = adjust(C, T, f32(case["t"]), f32(case["p"]), f32(case["qv"]), post["qc0"], dt)
    consumed = []

    def pq(s):
        x = post["q" + s] + dt * T["q" + s].v
        if post["q" + s] > 0.0 and abs(x) < 1.0e-6 * post["q" + s]:
            consumed.append(s)  # all used up: what rounding leaves has no defined speed
        return x if x >= C.qsmall else 0.0
    def pn(s): return max(post["n" + s] + dt * T["n" + s].v, 0.0)
    def lam(s, c, lim):
        return min(max((c * pn(s) / pq(s)) ** (1.0 / 3.0), lim[0]), lim[1])
    v["r"] = fall(lam("r", C.cr, C.lamr), vr, C.br, 9.1 * rfp) if pq("r") > 0 else (0.0, 0.0)
    v["s"] = fall(lam("s", C.cs, C.lams), vs, C.bs, 1.2 * rfp) if pq("s") > 0 else (0.0, 0.0)
    v["g"] = fall(lam("g", C.cg, C.lamg), vg, C.bg, 20.0 * rfp) if pq("g") > 0 else (0.0, 0.0)
    v["i"] = fall(lam("i", C.ci, C.lami), vi, C.bi, 1.2 * rfi) if pq("i") > 0 else (0.0, 0.0)
    # droplets: the number on entry (the scheme's constant), speed V = vc D^2
    if pq("c") > 0:
        nc0 = post["nc"]
        mu = cloud_mu(nc0, rho)
        lc = (PI / 6.0 * C.rhow * nc0 * G(mu + 4.0) / (pq("c") * G(mu + 1.0))) ** (1.0 / 3.0)
        lc = min(max(lc, (mu + 1.0) / 60.0e-6), (mu + 1.0) / 1.0e-6)
        v["c"] = (vc * G(4.0 + C.bc + mu) / (lc ** C.bc * G(4.0 + mu)),
                  vc * G(1.0 + C.bc + mu) / (lc ** C.bc * G(1.0 + mu)))
    else:
        v["c"] = (0.0, 0.0)
    # effective radii (um) of the state after the step: 1.5 / slope, droplets (mu + 3) / 2
    # over the slope; 25 without the species
    re = {}
    for s_, c_, lim in (("r", C.cr, C.lamr), ("i", C.ci, C.lami), ("s", C.cs, C.lams),
                        ("g", C.cg, C.lamg)):
        x, n_ = post["q" + s_] + dt * T["q" + s_].v, pn(s_)
        re[s_] = 1.5e6 / dist(x, n_, c_, lim)[0] if x >= C.qsmall else 25.0
    x = post["qc0"] + dt * T["qc"].v
    if x >= C.qsmall:
        n_ = max(post["nc"] + dt * T["nc"].v, 0.0)
        mu = cloud_mu(n_, rho)
        re["c"] = (mu + 3.0) / cloud_lam(x, n_, mu, C)[0] * 0.5e6
    else:
        re["c"] = 25.0
    for s in consumed:
        v[s] = (-1.0, -1.0)
        re[s] = -1.0
    v["re"] = [re[s] for s in FALL]
    v["cond"] = post["cond"]
    return T, v


# Cases: one level, dt 10 s (eqtset 1). Pressure and density given; qv from the relative
# humidity over water rh (over ice for the cold cases the text says).
def qsat_l(p, t):
    e = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return 0.62197186 * e / (p - e)


def mk(name, t, p, rh, ihail=0, **q):
    qv = f32(rh * qsat_l(f32(p), f32(t)))
    rho = f32(p / ((287.04 + 461.5 * qv) * t))
    d = dict(name=name, t=t, p=p, qv=qv, rho=rho, ihail=ihail, dt=10.0)
    d.update(q)
    return d


CASES = [
    # warm rain: autoconversion, accretion, self-collection of large drops, evaporation
    mk("warm_rain", 285.0, 90000.0, 0.85, qc=1.0e-3, qr=5.0e-4, nr=1.0e3),
    # drizzle-size drops (mean below 0.3 mm: self-collection unreduced)
    mk("drizzle", 288.0, 95000.0, 0.7, qr=1.0e-4, nr=1.0e5),
    # rain with too few drops: the slope at its lower limit, evaporation limited
    mk("big_drops", 280.0, 85000.0, 0.5, qr=1.0e-3, nr=10.0),
    # melting snow and graupel with rain collected, in subsaturated air
    mk("melting", 277.0, 80000.0, 0.8, qr=2.0e-4, nr=2.0e3, qs=5.0e-4, ns=2.0e4,
       qg=1.0e-3, ng=2.0e3),
    # melting hail in supersaturated air (no evaporation of the melting particles)
    mk("melting_hail", 276.0, 80000.0, 1.05, ihail=1, qr=5.0e-4, nr=2.0e3, qg=2.0e-3, ng=100.0),
    # large supercooled drops above the rain-freezing limit: the breakup factor of the
    # self-collection in the ice-phase branch
    mk("supercooled_rain_271", 271.0, 80000.0, 0.9, qr=1.0e-3, nr=1.0e3),
    # mixed phase at 255 K, ice supersaturated: nucleation, deposition, riming, freezing
    mk("mixed_255", 255.0, 60000.0, 0.97, qc=2.0e-4, qr=5.0e-5, nr=1.0e3, qi=1.0e-5,
       ni=1.0e5, qs=2.0e-4, ns=1.0e4, qg=5.0e-4, ng=1.0e3),
    # the splinter window at 268 K: rimed snow and rain-snow collisions into graupel
    mk("splinters_268", 268.0, 70000.0, 0.98, qc=6.0e-4, qr=2.0e-4, nr=1.0e3,
       qs=1.0e-3, ns=1.0e4, qg=1.0e-3, ng=1.0e3),
    # the other side of the splinter window, with hail
    mk("splinters_hail_269", 269.5, 70000.0, 0.95, ihail=1, qc=6.0e-4, qr=2.0e-4, nr=1.0e3,
       qs=1.0e-3, ns=1.0e4, qg=1.0e-3, ng=1.0e3),
    # large cloud ice rimed, rain-ice collisions into graupel, ice subsaturated (sublimation)
    mk("ice_sub_250", 250.0, 55000.0, 0.75, qc=4.0e-4, qr=1.05e-4, nr=500.0, qi=1.0e-4,
       ni=1.0e4, qs=1.5e-4, ns=5.0e3, qg=1.5e-4, ng=200.0),
    # cold dry: sublimation without cloud water (no adjustment: temperature compared)
    mk("sublimation_245", 245.0, 50000.0, 0.6, qi=2.0e-5, ni=2.0e4, qs=3.0e-4, ns=2.0e4,
       qg=3.0e-4, ng=300.0),
    # ice supersaturated without liquid: deposition on ice and snow
    mk("deposition_240", 240.0, 45000.0, 0.98, qi=5.0e-5, ni=5.0e5, qs=1.0e-4, ns=1.0e4),
    # large snowflakes: the slope at its lower limit, the mass-weighted fall speed at its cap
    mk("big_snow_258", 258.0, 60000.0, 0.9, qs=2.0e-3, ns=300.0),
    # few crystals in ice-supersaturated air: nucleation, growth of snow
    mk("nucleation_243", 243.0, 45000.0, 0.95, qs=5.0e-5, ns=1.0e3),
    # ice saturation 1.16 (nucleation from 1.08 on) with few crystals
    mk("nucleation_255", 255.0, 60000.0, 0.95, qs=5.0e-5, ns=500.0),
    # cloud water just above 0.5 g/kg on snow, and ice of 105 um mean diameter riming
    mk("rimed_snow_260", 260.0, 65000.0, 0.97, qc=5.2e-4, qi=5.0e-5, ni=2.75e4, qs=5.0e-4,
       ns=5.0e3),
    # very many small crystals: deposition, then sublimation, limited to the vapour excess
    mk("deposition_limited_240", 240.0, 45000.0, 0.98, qi=1.0e-4, ni=3.0e8),
    mk("sublimation_limited_240", 240.0, 45000.0, 0.6, qi=1.0e-4, ni=3.0e8),
    # fewer crystals: the vapour sinks at 95 % of the excess, below the limit
    mk("deposition_near_limit_240", 240.0, 45000.0, 0.98, qi=1.0e-4, ni=6.5e7),
    mk("sublimation_near_limit_240", 240.0, 45000.0, 0.6, qi=1.0e-4, ni=6.5e7),
]

TEND = ("qv", "qc", "qr", "qi", "qs", "qg", "nc", "nr", "ni", "ns", "ng", "t")
FALL = ("c", "r", "i", "s", "g")


def g9(x):
    return "%.9g" % x


def main():
    print("// generated by tests/unit/expected/morrison_rates.py")
    for c in CASES:
        T, v = level(c)
        ins = [c["t"], c["p"], c["qv"], c["rho"]] + [c.get("q" + s, 0.0) for s in "crisg"] + \
              [c.get("n" + s, 0.0) for s in "risg"]
        print('    {"%s", %d, {%s},' % (c["name"], c["ihail"], ", ".join(g9(x) for x in ins)))
        print("     {%s}," % ", ".join("{%s, %s}" % (g9(T[k].v), g9(T[k].a)) for k in TEND))
        print("     {%s}, %s," % (", ".join("%s, %s" % (g9(v[s][0]), g9(v[s][1])) for s in FALL),
                              g9(v["cond"])))
        print("     {%s}}," % ", ".join(g9(x) for x in v["re"]))


if __name__ == "__main__":
    main()
