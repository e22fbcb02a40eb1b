#!/usr/bin/env python3
"""Expected values of tests/unit/test_parcel_cape.cpp: the helper formulas (dewpoint, theta-e,
saturation mixing ratios) at a few points, and the lift of a moist surface parcel through a
convective column, written from the parcel formulas alone (sub-steps of at most 100 Pa, the
relaxed theta iteration, trapezoid areas split at sign changes) in 8-byte arithmetic;
independent of the model code. Run: python3 parcel_cape.py"""
import math
import struct

EPS, REPS, G, KAPPA = 0.62197185, 1.6077898, 9.81, 0.28541315


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def gettd(p, q):
    a = q / EPS
    el = math.log(p * a / 100 / (a + 1))
    return (243.5 * el - 440.8) / (19.48 - el) + 273.15


def getthx(p, t, td, q):
    tl = t if td - t >= -0.1 else 56 + 1 / (1 / (td - 56) + 0.00125 * math.log(t / td))
    return t * (1e5 / p) ** (0.2854 * (1 - 0.28 * q)) * math.exp((3376 / tl - 2.54) * q * (1 + 0.81 * q))


def qsat(p, t, a, b):
    es = 611.2 * math.exp(a * (t - 273.15) / (t - b))
    return EPS * es / (p - es)


def column():
    """The convective column of the test, rounded to 4 bytes as the test passes it."""
    p, t, q = [], [], []
    for k in range(46):
        pk = 1000.0 - 20 * k
        zk = 7.0 * math.log(1000.0 / pk)
        th = 300 + 33 * (zk / 12) ** 1.25 if zk < 12 else 333 + 15 * (zk - 12)
        p.append(f32(pk))
        t.append(f32(th * (pk / 1000.0) ** KAPPA - 273.15))
        q.append(f32(max(0.016 * (1 - zk / 8), 1.0e-5)))
    return p, t, q


def lift(p_in, t_in, q_in):
    n = len(p_in)
    p = [100 * x for x in p_in]
    t = [273.15 + x for x in t_in]
    q = list(q_in)
    pi = [(x * 1e-5) ** KAPPA for x in p]
    th = [a / b for a, b in zip(t, pi)]
    thv = [a * (1 + REPS * b) / (1 + b) for a, b in zip(th, q)]
    cpdg = 1005.7 / (2 * G)
    z = [0.0]
    for k in range(1, n):
        z.append(z[-1] - cpdg * (thv[k] + thv[k - 1]) * (pi[k] - pi[k - 1]))
    th2, t2, qv2, p2, b1 = th[0], t[0], q[0], p[0], 0.0
    cape = cin = narea = 0.0
    zlcl = zlfc = zel = -1.0
    cloud, qt = False, qv2
    for k in range(1, n):
        dpk = p[k - 1] - p[k]
        ns = 1 if dpk < 100 else 1 + int(dpk / 100)
        dp = dpk / ns
        for i in range(1, ns + 1):
            p1, t1, th1, qv1 = p2, t2, th2, qv2
            p2 = p2 - dp
            pi2 = (p2 * 1e-5) ** KAPPA
            thlast = th1
            while True:
                t2 = thlast * pi2
                qv2 = min(qt, qsat(p2, t2, 17.67, 29.65))
                ql2 = max(qt - qv2, 0.0)
                tbar, qvbar = 0.5 * (t1 + t2), 0.5 * (qv1 + qv2)
                cpm = 1005.7 + 1875.0 * qvbar + 4190.0 * 0.5 * ql2
                rm = 287.04 + 461.5 * qvbar
                lv = 3133342.25 - 2315.0 * tbar
                th2 = th1 * math.exp(math.log(p2 / p1) * (rm / cpm - KAPPA) + lv * ql2 / (cpm * tbar))
                if abs(th2 - thlast) <= 2.0e-4:
                    break
                thlast = thlast + 0.3 * (th2 - thlast)
            if ql2 >= 1e-10:
                cloud = True
            if cloud and zlcl < 0:
                zlcl = z[k - 1] + (z[k] - z[k - 1]) * i / ns
            qt = qv2
        thv2 = th2 * (1 + REPS * qv2) / (1 + qv2)
        b2 = G * (thv2 - thv[k]) / thv[k]
        dz = -cpdg * (thv[k] + thv[k - 1]) * (pi[k] - pi[k - 1])
        if zlcl > 0 and zlfc < 0 and b2 > 0:
            zlfc = zlcl if b1 > 0 else z[k - 1] + (z[k] - z[k - 1]) * (0 - b1) / (b2 - b1)
        if zlfc > 0 and zel < 0 and b2 < 0:
            zel = z[k - 1] + (z[k] - z[k - 1]) * (0 - b1) / (b2 - b1)
        if b1 < 0 <= b2:
            frac = b2 / (b2 - b1)
            parea = 0.5 * b2 * dz * frac
            cin = cin + narea - 0.5 * b1 * dz * (1 - frac)
            narea = 0.0
        elif b1 > 0 > b2:
            frac = b1 / (b1 - b2)
            parea = 0.5 * b1 * dz * frac
            narea = -0.5 * b2 * dz * (1 - frac)
        elif b1 <= 0 and b2 < 0:
            parea = 0.0
            narea = narea - 0.5 * dz * (b1 + b2)
        else:
            parea = 0.5 * dz * (b1 + b2)
            narea = 0.0
        cape += max(0.0, parea)
        if p[k] <= 10000 and b2 < 0:
            break
        b1 = b2
    return cape, cin, zlcl, zlfc, zel


def main():
    print("helpers (p, t, td, q): gettd, getthx")
    for p, t, td, q in ((90000.0, 295.0, 285.0, 0.010), (70000.0, 280.0, 270.0, 0.004),
                        (95000.0, 300.0, 299.95, 0.020), (95000.0, 300.0, 299.895, 0.020),
                        (50000.0, 270.0, 265.0, 0.020)):
        print("  {%.1f, %.2f, %.3f, %.3f, %.6f, %.5f}," % (p, t, td, q, gettd(p, q), getthx(p, t, td, q)))
    print("saturation (p, t): liquid, ice")
    for p, t in ((80000.0, 250.0), (60000.0, 230.0), (90000.0, 290.0)):
        print("  {%.1f, %.2f, %.7g, %.7g}," % (p, t, qsat(p, t, 17.67, 29.65), qsat(p, t, 21.874557, 7.66)))
    print("moist lift: cape, cin, zlcl, zlfc, zel")
    print("  %.8g %.8g %.8g %.8g %.8g" % lift(*column()))


if __name__ == "__main__":
    main()
