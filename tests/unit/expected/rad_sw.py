"""Expected values of the shortwave cases of tests/unit/test_rad_sw.cpp, from the band
formulas alone (double precision, Python standard library). Run: python3 rad_sw.py

A cloud-free column without ozone, aerosol or CO2 and with 1e-9 kg/kg of water vapour
at 250 K: the ultraviolet-visible bands see Rayleigh scattering only (delta-Eddington and
Sagan-Pollack layers added from the top and from the surface), the near-infrared terms
pure absorption by the vapour (direct exp(-tau sec), diffuse exp(-1.66 tau)), and the
oxygen reduction applies to every interface below the top.
The absorbing cases (ABSORBING) add ozone (ultraviolet-visible absorption coefficients
KO per (cm-atm)stp, the path 466.7 x 1.02 x mixing ratio x dp) and water vapour of
1e-3 to 1e-2 kg/kg at other temperatures (the scaled path, exponent 0.8 about 300 hPa and
temperature factor 1 - 0.00135 (T - 240)), both uniform in the column."""
import math

HK = [0.00057, 0.00367, 0.00083, 0.00417, 0.006, 0.00556, 0.05913, 0.39081]
RY = [0.00604, 0.0017, 0.00222, 0.00132, 0.00107, 0.00091, 0.00055, 0.00012]
XK = [0.001, 0.0133, 0.0422, 0.1334, 0.4217, 1.334, 5.623, 31.62, 177.8, 1000.0]
HKIR = [[0.01074, 0.0036, 0.00411, 0.00421, 0.00389, 0.00326, 0.00499, 0.00465, 0.00245, 0.00145],
        [0.08236, 0.01157, 0.01133, 0.01143, 0.0124, 0.01258, 0.01381, 0.0065, 0.00244, 0.00094],
        [0.20673, 0.03497, 0.03011, 0.0226, 0.01336, 0.00696, 0.00441, 0.00115, 0.00026, 0.0]]
KO = [30.47, 187.2, 301.9, 42.83, 7.09, 1.25, 0.0345, 0.0539]
T, Q = 250.0, 1.0e-9


def expmn(x):
    if x < -10.0:
        return 9.016036e-5
    return (1.0 - 0.2507213 * x + 0.0292732 * x * x - 0.0038278 * x ** 3) ** -4


def deledd(tau, w, g, sec):
    mu0 = 1.0 / sec
    f = g * g
    gp = g / (1 + g)
    tp = tau * (1 - f * w)
    wp = w * (1 - f) / (1 - f * w)
    g1 = (7 - (3 * gp + 4) * wp) / 4
    g2 = (1 - (4 - 3 * gp) * wp) / 4
    lam = math.sqrt((g1 - g2) * (g1 + g2))
    a, b = 1 - mu0 * lam, 1 + mu0 * lam
    if abs(a * b) < 1e-8:
        mu0 += 0.001
        a, b = 1 - mu0 * lam, 1 + mu0 * lam
    td = expmn(-tp / mu0)
    g3 = (2 - 3 * gp * mu0) / 4
    a1 = g1 - (g1 + g2) * g3
    a2 = (g1 + g2) * g3 - g2
    if -lam * tp < -10:
        E, E2 = 9.0160356e-5, 8.12889e-9
    else:
        E = expmn(-lam * tp)
        E2 = E * E
    c = wp / ((lam + g1 + (lam - g1) * E2) * a * b)
    rr = c * ((a2 + g3 * lam) * a - (a2 - g3 * lam) * b * E2 - 2 * lam * (g3 - mu0 * a2) * td * E)
    tt = -c * (td * (b * (a1 + (1 - g3) * lam) - a * (a1 - (1 - g3) * lam) * E2)
               - 2 * lam * (mu0 * a1 + 1 - g3) * E)
    return max(rr, 0.0), max(tt, 0.0), td


def sagpol(tau, w, g):
    lt = math.sqrt(3 * (1 - w) * (1 - g * w)) * tau
    E = expmn(-lt)
    omE2 = 1 - E * E
    if -lt < -10:
        E, omE2 = 9.016036e-5, 1.0
    u = math.sqrt((1 - g * w) / (1 - w))
    D = (u + 1) ** 2 - (u - 1) ** 2 * E * E
    return (u + 1) * (u - 1) * omE2 / D, 4 * u * E / D


def adding(rr, tt, td, rs, ts, alb):
    """Net downward flux, surface direct and diffuse, at interfaces 1..np+1."""
    n = len(rr)
    tda, tta, rsa = [1.0], [0.0], [0.0]
    for k in range(n):
        den = 1 - rsa[k] * rs[k]
        tta.append(tda[k] * tt[k] + (tda[k] * rr[k] * rsa[k] + tta[k]) * ts[k] / den)
        tda.append(tda[k] * td[k])
        rsa.append(rs[k] + ts[k] ** 2 * rsa[k] / den)
    rra, rxa = [0.0] * (n + 1), [0.0] * (n + 1)
    rra[n] = rxa[n] = alb
    for k in range(n - 1, -1, -1):
        den = 1 - rs[k] * rxa[k + 1]
        rxa[k] = rs[k] + ts[k] ** 2 * rxa[k + 1] / den
        rra[k] = rr[k] + (td[k] * rra[k + 1] + tt[k] * rxa[k + 1]) * ts[k] / den
    net, dif = [], []
    for k in range(n + 1):
        x = 1 / (1 - rsa[k] * rxa[k])
        d = (tda[k] * rra[k] * rsa[k] + tta[k]) * x
        up = (tda[k] * rra[k] + tta[k] * rxa[k]) * x
        net.append(tda[k] + d - up)
        dif.append(d)
    return net, tda[n], dif[n]


def column(pl, cosz, albuv, albnir, T=T, Q=Q, O3=0.0):
    sec = 35.0 / math.sqrt(1224.0 * cosz * cosz + 1.0)
    n = len(pl) - 1
    dp = [pl[k + 1] - pl[k] for k in range(n)]
    flx = [0.0] * (n + 1)
    uvdir = uvdif = pardir = pardif = 0.0
    for b in range(8):
        rr, tt, td, rs, ts = [], [], [], [], []
        for k in range(n):
            taur = RY[b] * dp[k]
            tau = taur + KO[b] * 1.02 * O3 * dp[k] * 466.7 + 1e-8
            w = min(taur / tau + 1e-8, 0.999999)
            r1, t1, d1 = deledd(tau, w, 0.0, sec)
            r2, t2 = sagpol(tau, w, 0.0)
            rr.append(r1), tt.append(t1), td.append(d1), rs.append(r2), ts.append(t2)
        net, sdir, sdif = adding(rr, tt, td, rs, ts, albuv)
        for k in range(n + 1):
            flx[k] += HK[b] * net[k]
        if b < 7:
            uvdir += HK[b] * sdir
            uvdif += HK[b] * sdif
        else:
            pardir, pardif = 0.39081 * sdir, 0.39081 * sdif
    s = [((pl[k] + pl[k + 1]) / 2 / 300) ** 0.8 * dp[k] for k in range(n)]
    wh = [(1 - 0.00135 * (T - 240)) * s[k] * 1.02 * Q for k in range(n)]
    # near infrared: absorption only (single-scattering albedo 1e-8, below 0.001: no
    # scattering)
    nirdir = 0.0
    for b in range(3):
        for j in range(10):
            tau = [XK[j] * wh[k] + 1e-8 for k in range(n)]
            td = [expmn(-t * sec) for t in tau]
            ts = [expmn(-1.66 * t) for t in tau]
            net, sdir, sdif = adding([0.0] * n, [0.0] * n, td, [0.0] * n, ts, albnir)
            for k in range(n + 1):
                flx[k] += HKIR[b][j] * net[k]
            nirdir += HKIR[b][j] * sdir
    # oxygen
    u = 0.0
    df = [0.0]
    for k in range(n):
        u += 165.22 * s[k]
        df.append(0.0287 * (1 - expmn(-2.7e-4 * math.sqrt(u * sec))))
    for k in range(1, n + 1):
        flx[k] -= df[k]
    nirdir -= df[n] / (1 - albnir)
    return flx, nirdir, uvdir, uvdif, pardir, pardif


CASES = [([1.0, 400.0, 1000.0], 0.5, 0.2, 0.3),
         ([1.0, 200.0, 600.0, 1000.0], 0.9, 0.0, 0.1),
         ([1.0, 500.0, 1000.0], 0.15, 0.6, 0.5)]
# pl, cosz, albuv, albnir, T, Q, ozone
ABSORBING = [([1.0, 100.0, 400.0, 1000.0], 0.6, 0.1, 0.2, 270.0, 5.0e-3, 5.0e-6),
             ([1.0, 50.0, 300.0, 700.0, 1000.0], 0.95, 0.05, 0.05, 290.0, 1.0e-2, 1.0e-5),
             ([1.0, 600.0, 1000.0], 0.3, 0.3, 0.4, 230.0, 1.0e-3, 2.0e-6),
             ([1.0, 100.0, 300.0], 1.0, 0.0, 0.0, 220.0, 1.0e-4, 2.0e-8)]  # thin ozone

if __name__ == "__main__":
    print("// pl, cosz, albuv, albnir; flx at the interfaces; fnirdir, fuvdir, fuvdif, fpardir, fpardif")
    for pl, cz, au, an in CASES:
        flx, nd, ud, uf, pd, pf = column(pl, cz, au, an)
        print("      {{%s}, %gf, %gf, %gf, {%s}, {%.9g, %.9g, %.9g, %.9g, %.9g}}," % (
            ", ".join("%gf" % p for p in pl), cz, au, an, ", ".join("%.9g" % x for x in flx),
            nd, ud, uf, pd, pf))
    print("// absorbing: pl, cosz, albuv, albnir, T, Q, ozone; the same outputs")
    for pl, cz, au, an, t, q, o3 in ABSORBING:
        flx, nd, ud, uf, pd, pf = column(pl, cz, au, an, t, q, o3)
        print("      {{%s}, %sf, %sf, %sf, {%s}, %.9g, %.9g, %.9g, %.9g, %.9g, %.1ff, %gf, %gf}," % (
            ", ".join("%.1ff" % p for p in pl), repr(cz), repr(au), repr(an), ", ".join("%.9g" % x for x in flx),
            nd, ud, uf, pd, pf, t, q, o3))
