"""Independent NSSL collection by hail and by cloud ice of single points (fixture of
NsslHailIce.RatesFromTheirFormulas in test_nssl_rates.cpp: air density 1, 1 s step, every
diameter moment equal to the given diameter, volumes pi/6 d^3, caps a tenth per step, hail
capped at half the cloud water), from the collection formulas:
  mass   Q = pi/4 E N_a q_b dv (Db^2 da1(b) + Da Db dab1(a,b) + Da^2 da0(a)),
  number C = pi/4 E N_a N_b dv (Db^2 da0(b) + Da Db dab0(a,b) + Da^2 da0(a)),
dv = |va - vb| or sqrt((va - vb)^2 + 0.04 va vb), the coefficients of gamma spectra in
volume (shape nu, exponent mu, collection exponent b) from the complete gamma function,
hail rime density 300 (0.6 v 5e5 D_c / -Tc)^0.44 within [max(hail floor, 170), 900],
ice crystals able to collect drops N_i exp(-(40 um / D_i)^3), drops above 150 um as the
upper incomplete gamma fractions of the exponential drop spectrum, the frozen drops parted
between snow and graupel by 0.5 (1 + tanh(2e11 (v - 1.15 v_min))), the one-moment ice-rain
sweep pi/24 |dv| (120 D_r^2 + 48 D_i D_r + 12 D_i^2), the large-drop polynomial of the
gamma-in-diameter rain with its drop-fraction table, snow self-collection 601.12 E v N^2.
Standard library only, 8-byte. Run: python3 nssl_collhi.py (prints the rows of the test)
"""
import math

G = math.gamma
LC, LR, LI, LS, LHL = 3, 4, 5, 6, 8
# (nu, mu, b) of cloud, rain (exponential drops), ice, two-moment snow, hail of alpha 1
SHAPE = {LC: (0.0, 1.0, 1.0 / 3.0), LR: (-2.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0),
         LI: (0.0, 1.0, 0.3429), LS: (-0.8, 1.0, 1.0 / 3.0), LHL: (-1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0)}


def part(nu, mu, b):
    return G((nu + 1.0 + b) / mu) / G((nu + 1.0) / mu) * (G((nu + 1.0) / mu) / G((nu + 2.0) / mu)) ** b


def da(k, s):
    nu, mu, b = SHAPE[s]
    return part(nu, mu, 2.0 * b + k)


def dab(k, a, s):
    nua, mua, ba = SHAPE[a]
    nub, mub, bb = SHAPE[s]
    return 2.0 * part(nua, mua, ba) * part(nub, mub, bb + k)


def qform(e, na, qb, dv, a, b, Da, Db):
    return math.pi / 4 * e * na * qb * dv * (Db * Db * da(1, b) + Da * Db * dab(1, a, b) + Da * Da * da(0, a))


def cform(e, na, nb, dv, a, b, Da, Db):
    return math.pi / 4 * e * na * nb * dv * (Db * Db * da(0, b) + Da * Db * dab(0, a, b) + Da * Da * da(0, a))


def spread(va, vb):
    return math.sqrt((va - vb) ** 2 + 0.04 * va * vb)


def upper(a, x):
    """Gamma(a, x)/Gamma(a): series below a + 1, continued fraction above"""
    if x <= 0.0:
        return 1.0
    lead = math.exp(-x + a * math.log(x) - math.lgamma(a))
    if x < a + 1.0:
        term = tot = 1.0 / a
        k = a
        while abs(term) > 1e-17 * abs(tot):
            k += 1.0
            term *= x / k
            tot += term
        return 1.0 - tot * lead
    b, c, d = x + 1.0 - a, 1.0e300, 1.0 / (x + 1.0 - a)
    h = d
    for i in range(1, 1000):
        an = -i * (i - a)
        b += 2.0
        d = an * d + b
        c = b + an / c
        d = 1.0 / d
        h *= d * c
        if abs(d * c - 1.0) < 1e-16:
            break
    return lead * h


def frac(m, dr1, alpha=0.0):
    """fraction above 150 um, table of Gamma(m + alpha, x)/Gamma(m + alpha) on x = l/2
    (l = 0 .. 50) and alpha = k/8 (k = 0 .. 120), bilinear, x = 150 um / D1"""
    x = 1.5e-4 / dr1
    if int(2 * x) >= 50:
        l0 = l1 = 50
    else:
        l0 = int(2 * x)
        l1 = l0 + 1
    wx = 2.0 * (x - 0.5 * l0)
    k0 = int(8 * min(15.0, max(0.0, alpha)))
    k1 = min(k0 + 1, 120)
    wa = 8.0 * (alpha - 0.125 * k0)
    t = lambda l, k: upper(m + 0.125 * k, 0.5 * l)
    tx = lambda k: t(l0, k) + (t(l1, k) - t(l0, k)) * wx
    return tx(k0) + (tx(k1) - tx(k0)) * wa


def two_moment(t, sp, hlfloor, e, xvmn_g=1.4137176e-11, alpha=0.0):
    """sp: species -> (q, n, d, v)"""
    qc, nc, dc, vc = sp[LC]
    qr, nr, dr, vr = sp[LR]
    qi, ni, di, vi = sp[LI]
    qs, ns, ds, vs = sp[LS]
    qh, nh, dh, vh = sp[LHL]
    out = {}
    out["qhlacw"] = min(qform(e["ehlw"], nh, qc, abs(vh - vc), LHL, LC, dh, dc), 0.5 * qc)
    rd = 300.0 * (0.6 * vh * 5.0e5 * dc / (273.15 - t)) ** 0.44 if t < 273.15 else 1000.0
    out["rimdn"] = min(900.0, max(max(hlfloor, 170.0), rd)) if t < 273.15 else rd
    out["vhlacw"] = out["qhlacw"] / out["rimdn"]
    out["qhlaci"] = min(e["ehli"] * qform(e["ehlicol"], nh, qi, spread(vh, vi), LHL, LI, dh, di), 0.1 * qi)
    out["qhlacs"] = min(e["ehls"] * qform(e["ehlscol"], nh, qs, spread(vh, vs), LHL, LS, dh, ds), 0.1 * qs)
    out["qhlacr"] = min(qform(e["ehlr"], nh, qr, spread(vh, vr), LHL, LR, dh, dr), 0.1 * qr)
    out["chlacr"] = min(cform(e["ehlr"], nh, nr, spread(vh, vr), LHL, LR, dh, dr), 0.1 * nr)
    out["vhlacr"] = out["qhlacr"] / 900.0
    out["qiacw"] = min(qform(e["eiw"], ni, qc, spread(vi, vc), LI, LC, di, dc), 0.1 * qc)
    nib = ni * math.exp(-(4.0e-5 / di) ** 3)
    dv = spread(vi, vr)
    qiacr = min(frac(4, dr, alpha) * qr * nib * math.pi / 4 * e["eri"] * dv *
                (di * di * da(0, LI) + di * dr * dab(1, LI, LR) + dr * dr * da(1, LR)), 0.1 * qr)
    ciacr = min(frac(1, dr, alpha) * nr * nib * math.pi / 4 * e["eri"] * dv *
                (dr * dr * da(0, LR) + di * dr * dab(0, LI, LR) + di * di * da(0, LI)), 0.1 * nr)
    g = 0.5 * (1.0 + math.tanh(2.0e11 * (qiacr / (ciacr * 900.0) - 1.15 * xvmn_g)))
    out.update(qiacr=qiacr, ciacr=ciacr, qiacrf=qiacr * g, qiacrs=qiacr * (1 - g),
               ciacrf=ciacr * g, viacrf=qiacr * g / 900.0)
    big = math.pi / 6 * ds ** 3 >= 0.25 * 5.235989e-7  # a quarter of the largest snow volume
    out["csacs"] = 0.0 if big else min(601.12 * e["ess"] * math.pi / 6 * ds ** 3 * ns * ns, 0.1 * ns)
    return out


def one_moment_ice_rain(qr, dr, vr, ni, di, vi, eri):
    return min(math.pi / 24 * (120.0 * dr * dr + 48.0 * di * dr + 12.0 * di * di) * abs(vr - vi)
               * eri * ni * qr, 0.1 * qr)


DMM = (0.04, 0.075, 0.1, 0.25, 0.5, 0.75, 1.0, 2.0, 10.0)
FR = (0.0, 7.391019e-8, 2.2606408e-4, 0.1656707, 0.4231369, 0.5454358, 0.6170291, 0.7471346, 0.9037156)


def big_drops(qr, nr, d, ni, di):
    """gamma-in-diameter rain: frozen drop mass and number from the fitted polynomials"""
    x = 1000.0 * d
    k = max(i for i in range(8) if x >= DMM[i])
    f = FR[k] + (FR[k + 1] - FR[k]) * (x - DMM[k]) / (DMM[k + 1] - DMM[k])
    nib = ni * math.exp(-(4.0e-5 / di) ** 3)
    nrb = nr * f
    q = (2.404471e9 * d ** 8 + 49711.81 * d ** 6 + 0.522295 * d ** 5 - 16730160.0 * d ** 7
         - 1.22872e11 * d ** 9) * 0.217239 * nib * nrb * 1000.0
    c = (15823.76 * d ** 3 + 0.2301947 * d ** 2 - 4167685.0 * d ** 4 + 4.920215e8 * d ** 5
         - 2.133344e10 * d ** 6) * 0.217239 * nib * nrb
    return dict(qiacr=min(q, 0.1 * qr), ciacr=min(c, 0.1 * nr))


E = dict(ehlw=0.8, ehli=0.5, ehlicol=0.9, ehls=0.4, ehlscol=0.7, ehlr=0.9, eiw=0.6, eri=0.7, ess=0.3)


def base(vh, dr1, qr=1e-3, di=1e-4, ds=2e-3):
    return {LC: (1e-3, 1e8, 2e-5, 0.01), LR: (qr, 1e4, dr1, 4.0), LI: (1e-5, 100.0, di, 0.3),
            LS: (1e-3, 1e3, ds, 1.0), LHL: (2e-3, 100.0, 1e-2, vh)}


def show(name, d):
    print("      // " + name)
    print("      " + ", ".join("{\"%s\", %.9e}" % kv for kv in d.items()))


if __name__ == "__main__":
    show("hail 15 m/s at -10 C, 1 mm rain", two_moment(263.15, base(15.0, 1e-3), 500.0, E))
    show("hail 1 m/s at -30 C, floor 100: rime density at 170", two_moment(243.15, base(1.0, 1e-3), 100.0, E))
    show("hail 2 m/s at -20 C, floor 100, 250 um rain", two_moment(253.15, base(2.0, 2.5e-4), 100.0, E))
    # rain content putting the frozen-drop volume 2.5e-12 m3 above 1.15 v_min(graupel)
    o = two_moment(263.15, base(15.0, 1e-3), 500.0, E)
    qr = 1e-3 * (1.15 * 1.4137176e-11 + 2.5e-12) / (o["qiacr"] / (o["ciacr"] * 900.0))
    print("      // rain content %.9e" % qr)
    show("hail 15 m/s at -10 C, 1 mm rain of that content", two_moment(263.15, base(15.0, 1e-3, qr), 500.0, E))
    show("hail 15 m/s at -1 C: rime density 2171 lowered to 900", two_moment(272.15, base(15.0, 1e-3), 500.0, E))
    o = two_moment(275.15, base(15.0, 1e-3), 500.0, E)
    show("hail 15 m/s at 2 C: rime of density 1000", dict(qhlacw=o["qhlacw"], rimdn=o["rimdn"], vhlacw=o["vhlacw"]))
    show("crystals of 10.5 um", two_moment(263.15, base(15.0, 1e-3, di=1.05e-5), 500.0, E))
    for x in (1.4, 24.2, 26.3):
        show("rain D1 150/%g um" % x, two_moment(263.15, base(15.0, 1.5e-4 / x), 500.0, E))
    for x, a in ((5.2, 1.3), (0.15, 15.5)):
        show("rain D1 150/%g um of shape %g" % (x, a), two_moment(263.15, base(15.0, 1.5e-4 / x), 500.0, E, alpha=a))
    show("one-moment ice collecting 1 mm rain", dict(qiacr=one_moment_ice_rain(1e-3, 1e-3, 4.0, 100.0, 1e-4, 0.3, 0.7)))
    show("one-moment ice of 300 um collecting 300 um rain", dict(qiacr=one_moment_ice_rain(1e-3, 3e-4, 4.0, 100.0, 3e-4, 0.3, 0.7)))
    for ds in (6.2e-3, 6.5e-3):
        show("snow of %g m" % ds, dict(csacs=two_moment(263.15, base(15.0, 1e-3, ds=ds), 500.0, E)["csacs"]))
    for d in (6.0e-5, 9.0e-5, 3.0e-4, 6.0e-4, 1.5e-3, 5.0e-3):
        show("gamma-in-diameter rain of %g m" % d, big_drops(1e-3, 1e4, d, 100.0, 1e-4))
