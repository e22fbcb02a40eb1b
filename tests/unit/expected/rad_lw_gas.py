"""Expected values of the one-layer gas cases of tests/unit/test_rad_lw.cpp, from the band
formulas (double precision, Python standard library) and the stored absorption tables
(read from src/radiation/rad_tables_data.cpp; T1 there is the absorptance).
Run: python3 rad_lw_gas.py

One layer between pl1 and pl2 (hPa) at temperature T over a surface at Ts: with the band
transmittance tau_b of the layer, the outgoing flux is sum_b B_b(T) - (B_b(T) - B_b(Ts)) tau_b
and the downward flux at the surface sum_b B_b(T) (1 - tau_b)."""
import math
import os
import re

from rad_lw import CB, planck, expmn

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "..", "src", "radiation", "rad_tables_data.cpp")

NE = [0, 0, 3, 1, 1, 1, 0, 0]
XKE = [0.0, 0.0, 27.4, 15.8, 9.4, 7.75, 0.0, 0.0]
AW = [0.0021, 0.014, 0.0167, 0.0302, 0.0307, 0.0154, 8.0e-4, 0.0096]
BW = [-1.01e-5, 5.57e-5, 8.54e-5, 2.96e-4, 2.86e-4, 7.53e-5, -3.52e-6, 1.64e-5]
XKW = [29.55, 0.4167, 0.01328, 5.25e-4, 5.25e-4, 0.00234, 1.32, 5.25e-4]
MW = [6, 6, 8, 6, 6, 8, 6, 16]
FKW = [[0.2747, 0.2717, 0.2752, 0.1177, 0.0352, 0.0255],
       [0.1521, 0.3974, 0.1778, 0.1826, 0.0374, 0.0527],
       None,
       [0.4654, 0.2991, 0.1343, 0.0646, 0.0226, 0.014],
       [0.5543, 0.2723, 0.1131, 0.0443, 0.016, 0.0],
       [0.1846, 0.2732, 0.2353, 0.1613, 0.1146, 0.031],
       [0.074, 0.1636, 0.4174, 0.1783, 0.1101, 0.0566],
       [0.1437, 0.2197, 0.3185, 0.2351, 0.0647, 0.0183]]
GKW = [[0.1782, 0.0593, 0.0215, 0.0068, 0.0022, 0.0],
       [0.0923, 0.1675, 0.0923, 0.0187, 0.0178, 0.0],
       [0.0, 0.1083, 0.1581, 0.0455, 0.0274, 0.0041]]
NP = 26


def read(name):
    text = open(DATA).read()
    body = text[text.index(name + "["):]
    body = body[body.index("{"):body.index("};")]
    return [float(x.rstrip("f")) for x in re.findall(r"[-+0-9.e]+f", body)]


def tables():
    h = read("radtab001_data")  # [band 1, 2, 7][T1, T2, T3][31][26]
    c = read("radtab002_data")  # [T1, T2, T3][24][26]
    o = read("radtab003_data")  # [T1, T2, T3][21][26]
    def split(a, nt, nw):
        n = nw * NP
        return [a[i * n:(i + 1) * n] for i in range(nt)]
    hb = [split(h[b * 3 * 31 * NP:(b + 1) * 3 * 31 * NP], 3, 31) for b in range(3)]
    return {"h2o": [(t[0], t[1], t[2], 31, -8.0) for t in hb],
            "co2": (split(c, 3, 24)[0], split(c, 3, 24)[1], split(c, 3, 24)[2], 24, -4.0),
            "o3": (split(o, 3, 21)[0], split(o, 3, 21)[1], split(o, 3, 21)[2], 21, -6.0)}


def lookup(tab, w, pbar, theta):
    t1, t2, t3, nw, w1 = tab
    x = max((math.log10(w) - w1) / 0.3, w1 - 0.6)
    y = max((math.log10(pbar) + 2.0) / 0.2, -2.0)
    jw = min(int(x + 1.5), nw - 1)
    if jw <= 1:
        jw, fw = 2, x - 1.0
    else:
        fw = x - (jw - 1)
    ip = min(int(y + 1.5), 25)
    if ip <= 0:
        ip, fp = 1, y
    else:
        fp = y - (ip - 1)
    at = lambda a, j, i: a[(j - 1) * NP + (i - 1)]
    tr = lambda j, i: 1.0 - at(t1, j, i)  # absorptance to transmittance
    def quad(i):
        return ((1 - fw * fw) * tr(jw, i) + fw / 2 * ((1 + fw) * tr(jw + 1, i) - (1 - fw) * tr(jw - 1, i)))
    def lin(a, i):
        return at(a, jw, i) + fw * (at(a, jw + 1, i) - at(a, jw, i))
    q = quad(ip) + fp * (quad(ip + 1) - quad(ip))
    a = lin(t2, ip) + fp * (lin(t2, ip + 1) - lin(t2, ip))
    b = lin(t3, ip) + fp * (lin(t3, ip + 1) - lin(t3, ip))
    return q + theta * (a + theta * b)


def layer(p1, p2, t, ts, q, o3, co2, tabs):
    dp = p2 - p1
    pbar = 0.5 * (p1 + p2)
    dt = t - 250.0
    w = 1.02 * q * dp + 1e-10
    wc = 789.0 * co2 * dp + 1e-10
    wo = 476.0 * o3 * dp + 1e-10
    u = expmn(1800.0 / t - 6.081) * 0.001618 * q * q * pbar * dp + 1e-10
    olr = sfc = 0.0
    for b in range(8):
        if b in (0, 1, 6):
            tau = lookup(tabs["h2o"][(0, 1, 6).index(b)], w, pbar, dt)
        else:
            e = [expmn(-XKW[b] * (1 + AW[b] * dt + BW[b] * dt * dt) * 0.002 * pbar * w)]
            for j in range(5):
                e.append(e[-1] ** MW[b])
            c1 = expmn(-XKE[b] * u)
            if b == 2:
                cc = [c1, c1 ** 2, c1 ** 4]
                tau = sum(GKW[c][j] * cc[c] * e[j] for c in range(3) for j in range(6))
                tau *= lookup(tabs["co2"], wc, pbar, dt)
            else:
                tau = sum(FKW[b][j] * e[j] for j in range(6))
                if NE[b] == 1:
                    tau *= c1
                if b == 4:
                    tau *= lookup(tabs["o3"], wo, pbar, dt)
        r1, r2 = planck(CB[b], t), planck(CB[b], ts)
        olr += r1 - (r1 - r2) * tau
        sfc += r1 * (1 - tau)
    return olr, sfc


CASES = [(500.0, 1000.0, 270.0, 290.0, 1.0e-2, 1.0e-7, 3.7e-4),
         (800.0, 1000.0, 285.0, 300.0, 2.0e-3, 5.0e-8, 3.7e-4),
         (50.0, 150.0, 215.0, 230.0, 4.0e-6, 5.0e-6, 3.7e-4)]

if __name__ == "__main__":
    tabs = tables()
    assert abs(tabs["h2o"][0][0][15 * NP + 25] - 0.3321) < 0.02 * 0.3321  # band 1 w16 p26
    print("// p1, p2, T, Ts, q, o3, co2; outgoing flux, downward flux at the surface")
    for c in CASES:
        olr, sfc = layer(*c, tabs)
        print("      {%s, %.9g, %.9g}," % (", ".join("%gf" % x for x in c), olr, sfc))
