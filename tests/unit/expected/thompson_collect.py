"""Independent values of a few rain-graupel and rain-snow collection entries of the Thompson
scheme, written straight from the formulas (size distributions, fall speeds, masses and
sweep-out areas, summed over 100 x 100 diameter-bin pairs), standard library only.

Four-byte steps are rounded with struct; everything else is 8-byte, as in the scheme.
Run: python3 thompson_collect.py   (prints the C++ table used by test_thompson_tables.cpp)
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def gam(x):  # 4-byte gamma constant
    return f32(math.exp(math.lgamma(x)))


def log_bins(dmin, dmax):
    e = [0.0] * 102
    e[1], e[101] = dmin, dmax
    span = math.log(dmax / dmin)
    for n in range(2, 101):
        e[n] = math.exp(math.log(dmin) + (n - 1) / 100.0 * span)
    centre = [math.sqrt(e[n] * e[n + 1]) for n in range(1, 101)]
    width = [e[n + 1] - e[n] for n in range(1, 101)]
    return centre, width


dr, dtr = log_bins(f32(5.0e-5), 5.0e-3)
ds, dts = log_bins(f32(2.0e-4), 2.0e-2)
dg, dtg = log_bins(f32(2.5e-4), 5.0e-2)


def decades(first_exp, ndec, closing):
    v = [f32(m * 10.0 ** e) for e in range(first_exp, first_exp + ndec) for m in range(1, 10)]
    return v + [f32(closing)]


r_r = decades(-6, 4, 1.0e-2)
n0r_exp = decades(6, 4, 1.0e10)
r_s = r_g = decades(-5, 3, 1.0e-2)
n0g_exp = decades(4, 3, 1.0e7)
tc = [-0.01, -5.0, -10.0, -15.0, -20.0, -25.0, -30.0, -35.0, -40.0]


def vrain(D):
    return (f32(-0.1021) + 4932.0 * D - 955100.0 * D ** 2 + 7.934e7 * D ** 3
            - f32(2.362e9) * D ** 4)


def vgraupel(D):
    return 442.0 * D ** f32(0.89)


def vsnow(D):
    return 60.0 * D ** f32(0.55) * math.exp(-100.0 * D)


def mrain(D):
    return f32(523.5988) * D ** 3


def mgraupel(D):
    return f32(261.7994) * D ** 3


def msnow(D):
    return f32(0.069) * D ** 2


def exp_dist(n0, lam, d, dt):  # exponential distribution, number per bin
    return [n0 * math.exp(-lam * d[n]) * dt[n] for n in range(100)]


def rain(ir, inn):
    r, n0 = r_r[ir - 1], n0r_exp[inn - 1]
    # mass content r = pi rho_w N0 / lam^4 (Gamma(4) = 6 times 523.5988 N0 / lam^4)
    lam = f32(f32(523.5988 * n0 * gam(4.0) / r) ** 0.25)
    return r, exp_dist(n0, lam, dr, dtr)


def graupel(jg, ig):
    rg, n0 = r_g[jg - 1], n0g_exp[ig - 1]
    lam = f32(f32(261.7994 * n0 * gam(4.0) / rg) ** 0.25)
    return exp_dist(n0, lam, dg, dtg)


def moment(c, t, m):  # the fit is summed in 4-byte arithmetic, operation by operation
    def mul(*xs):
        p = xs[0]
        for x in xs[1:]:
            p = f32(p * x)
        return p
    c = [f32(x) for x in c]
    t, m = f32(t), f32(m)
    tt, mm = mul(t, t), mul(m, m)
    terms = [c[0], mul(c[1], t), mul(c[2], m), mul(c[3], t, m), mul(c[4], tt), mul(c[5], mm),
             mul(c[6], tt, m), mul(c[7], t, mm), mul(c[8], tt, t), mul(c[9], mm, m)]
    s = terms[0]
    for x in terms[1:]:
        s = f32(s + x)
    return s


FA = [5.065339, -0.062659, -3.032362, 0.029469, -0.000285, 0.31255, 0.000204, 0.003199, 0.0,
      -0.015952]
FB = [0.476221, -0.015896, 0.165977, 0.007468, -0.000141, 0.060366, 0.000079, 0.000594, 0.0,
      -0.003577]


def snow(it, js):
    t = tc[it - 1]
    a2, b2 = 10.0 ** moment(FA, t, 2.0), moment(FB, t, 2.0)
    a3, b3 = 10.0 ** moment(FA, t, 3.0), moment(FB, t, 3.0)
    m2 = f32(r_s[js - 1] / f32(0.069))  # second moment of the mass-diameter relation
    s = (m2 / a2) ** (1.0 / b2)
    m3 = a3 * s ** b3
    rho = m2 / m3
    out = []
    for n in range(100):
        D = ds[n]
        x = rho * D
        out.append(m2 * rho ** 3 * (490.6 * math.exp(-20.78 * x)
                                    + 17.46 * rho ** 0.6357 * D ** 0.6357 * math.exp(-3.29 * x))
                   * dts[n])
    return out


def qg_entry(km, jg, ig):
    ir, inn = km // 37 + 1, km % 37 + 1
    r, nr = rain(ir, inn)
    ng = graupel(jg, ig)
    s = [0.0] * 5  # tcg_racg, tmr_racg, tcr_gacr, tnr_racg, tnr_gacr
    for k in range(100):
        vr, mr = vrain(dr[k]), mrain(dr[k])
        for l in range(100):
            A = 0.75 * math.pi / 4.0 * (dg[l] + dr[k]) ** 2  # efficiency 0.75
            dv = vr - vgraupel(dg[l])
            nn = A * abs(dv) * ng[l] * nr[k]
            if dv > 0:
                s[0] += mgraupel(dg[l]) * nn
                s[1] += mr * nn
                s[3] += nn
            else:
                s[2] += mr * nn
                s[4] += nn
    s[1] = min(s[1], r)
    return s


def qs_entry(km, it, js):
    ir, inn = km // 37 + 1, km % 37 + 1
    r, nr = rain(ir, inn)
    ns = snow(it, js)
    # tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1, tms_sacr1, tcr_sacr2,
    # tnr_racs1, tnr_racs2, tnr_sacr1, tnr_sacr2
    s = [0.0] * 10
    for k in range(100):
        vr, mr = vrain(dr[k]), mrain(dr[k])
        for l in range(100):
            A = 0.95 * math.pi / 4.0 * (ds[l] + dr[k]) ** 2  # efficiency 0.95
            ms = msnow(ds[l])
            dv = vr - vsnow(ds[l])
            nn = A * abs(dv) * ns[l] * nr[k]
            heavy = mr > 1.5 * ms
            if dv > 0:
                if heavy:
                    s[0] += ms * nn
                    s[1] += mr * nn
                    s[6] += nn
                else:
                    s[2] += mr * nn
                    s[7] += nn
            else:
                if heavy:
                    s[3] += mr * nn
                    s[4] += ms * nn
                    s[8] += nn
                else:
                    s[5] += mr * nn
                    s[9] += nn
    s[1] = min(s[1], r)
    return s


def decade_bin(x, e0, nmax):
    """Bin of x among 1..9 times each power of ten from 10^e0 (then a closing power)."""
    m = math.floor(math.log10(x) + 0.5)
    e = m + 1
    for cand in (m - 1, m, m + 1):
        if 1.0 <= x / 10.0 ** cand < 10.0:
            e = cand
            break
    return min(nmax, max(1, int(x / 10.0 ** e) + 9 * (e - e0)))


def level(t, p, qv, qr, nr, qs, qg, dt):
    """Rain-snow and rain-graupel collision rates of one level (kg m-3 s-1, m-3 s-1): the
    level's table bins, then the rates built from the entries of those bins; the graupel
    intercept is 2.5e6 m-4 (inside a bin, away from its edges)."""
    rho = f32(0.622 * p / ((0.622 + qv) * 287.04 * t))
    rr, rs, rg, n = f32(qr * rho), f32(qs * rho), f32(qg * rho), f32(nr * rho)
    lamr = (math.pi * 1000.0 * n / rr) ** (1.0 / 3.0)  # content = pi rho_w N / lam^3
    n0r = rr * lamr ** 4 / (math.pi * 1000.0)         # content = pi rho_w N0 / lam^4
    br, bn = decade_bin(rr, -6, 37), decade_bin(n0r, 6, 37)
    bs, bg, bng = decade_bin(rs, -5, 28), decade_bin(rg, -5, 28), decade_bin(2.5e6, 4, 28)
    tc = t - 273.15
    bt = min(9, max(1, 1 - int((tc - 2.5) / 5.0)))
    km = 37 * (br - 1) + bn - 1
    S = qs_entry(km, bt, bs)
    G = qg_entry(km, bg, bng)
    rdt = 1.0 / dt
    out = dict(bin_r=br, bin_n0r=bn, bin_s=bs, bin_t=bt, bin_g=bg, bin_n0g=bng)
    a = S[2] + S[5]
    if tc < 0:
        out["rsc_qr"] = max(-(a + S[1] + S[3]), -rr * rdt)
        out["rsc_qs"] = max(a - S[0] - S[4], -rs * rdt)
        out["rsc_qg"] = min(S[0] + S[3] + S[1] + S[4], (rr + rs) * rdt)
        out["rsc_nr"] = min(S[6] + S[7] + S[8] + S[9], n * rdt)
        out["rgc_qg"] = min(rr * rdt, G[1] + G[2])
        out["rgc_qr"] = -out["rgc_qg"]
        out["rgc_nr"] = min(n * rdt, G[3] + G[4])
    else:
        out["rsc_qs"] = max(a - S[0] - S[4], -rs * rdt)
        out["rsc_qr"] = -out["rsc_qs"]
        out["rsc_qg"] = 0.0
        out["rsc_nr"] = min(S[7] + S[9], n * rdt)
        out["rgc_qr"] = min(rg * rdt, G[0])
        out["rgc_qg"] = -out["rgc_qr"]
        out["rgc_nr"] = 0.0
    # snow melting above freezing: the heat of the rain collected (4218 / 334000 per K) plus
    # the conduction of thompson_rates.py, as p - q dqvs0
    out["melt_qs"] = (0.0, 0.0)
    if tc >= 0:
        import thompson_rates
        P, Q = thompson_rates.level(t, p, qv, 0.0, qr, nr, qs, qg, dt)["melt_qs"]
        out["melt_qs"] = (out["rsc_qr"] * 4218.0 / 334000.0 * tc + P, Q)
    return out


# levels of the rate test: t, p, qv, qr, nr, qs, qg, dt
LEVELS = [(265.0, 7.0e4, 2.2e-3, 1.0e-3, 1.0e4, 1.0e-3, 1.0e-3, 20.0),
          (265.0, 7.0e4, 2.2e-3, 1.0e-3, 1.0e4, 1.0e-3, 1.0e-3, 1.0),
          (262.0, 6.5e4, 1.5e-3, 3.0e-4, 3.0e2, 2.0e-3, 5.0e-4, 1.0),
          (276.0, 8.5e4, 5.0e-3, 1.0e-3, 1.0e4, 1.0e-3, 1.0e-3, 20.0)]

QG = [(0, 10, 10), (300, 3, 25), (684, 28, 1), (700, 15, 8), (1368, 5, 28)]
QS = [(0, 1, 10), (300, 7, 3), (684, 5, 28), (700, 9, 1), (1368, 3, 14)]

if __name__ == "__main__":
    print("// rain-graupel: km, jg, ig, tcg_racg, tmr_racg, tcr_gacr, tnr_racg, tnr_gacr")
    for km, jg, ig in QG:
        v = qg_entry(km, jg, ig)
        print("    {%d, %d, %d, {%s}}," % (km, jg, ig, ", ".join("%.9e" % x for x in v)))
    print("// rain-snow: km, it, js, the ten tables in stored order")
    for km, it, js in QS:
        v = qs_entry(km, it, js)
        print("    {%d, %d, %d, {%s}}," % (km, it, js, ", ".join("%.9e" % x for x in v)))
    print("// levels: bins r, n0r, s, t, g, n0g; rsc_qr, rsc_qs, rsc_qg, rsc_nr, rgc_qr, rgc_qg, rgc_nr, melt_qs p, q")
    for lv in LEVELS:
        o = level(*lv)
        print("    {{%s}, {%s}}," % (", ".join(str(o[k]) for k in ("bin_r", "bin_n0r", "bin_s",
              "bin_t", "bin_g", "bin_n0g")), ", ".join("%.9e" % o[k] for k in (
              "rsc_qr", "rsc_qs", "rsc_qg", "rsc_nr", "rgc_qr", "rgc_qg", "rgc_nr")) +
              ", %.9e, %.9e" % o["melt_qs"]))
