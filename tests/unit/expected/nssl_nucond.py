"""Independent NSSL droplet condensation of one point (fixture NcCase of test_nssl_frame.cpp:
air density 1, pressure 800 hPa, Exner 0.94, saturation mixing ratio 380/p times the
table ratio), from the condensation formulas: latent heat L = 2500837.25 (273.15/T)^(0.167
+ 0.000367 T); evaporation of cloud by (qvs - qv) / (1 + 4097.853 qvs L / (1004 (T -
35.86)^2)); new cloud condensed down to 0.4 % supersaturation by two linearised passes with
the slope 4098.026 L / cp / (T - 35.86)^2, with droplets of 4 um radius; growth of
existing cloud by the sub-stepped diffusional rate 0.5 d N G ventc / rho (S - 1), G = 4 pi
/ (Rv T / (Dv es) + L^2 / (Rv T^2 K)), Dv = 2.11e-5 (T/273.15)^1.94 (101325/p), mu =
1.832e-5 (416.16/(T+120)) (T/296)^1.5, K = 0.0243 mu/1.718e-5, four steps of 0.05 s then
five equal ones, each a half-heated trial then the corrected step, ending early when
neither the ratio nor the temperature changes in 4 bytes. The temperature chain
that picks table entries is rounded to 4 bytes; the rest is 8-byte.
Run: python3 nssl_nucond.py (prints the rows of the test)"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


TFRZ, TSATW, CP, RV = 273.15, 35.86, 1004.0, 461.5
PRES, PK, RHO = 80000.0, 0.94, 1.0
PQS = f32(f32(380.0) / f32(PRES))


def index(t):
    return int(f32(f32(f32(t) - f32(163.15)) / f32(0.002)) + f32(1.5))


def tab(k):
    """table entry k as the 4-byte table holds it (its exponent is formed in 4 bytes: the
    entries are 2e-6 apart from the exact ratio, more than a new cloud's excess resolves)"""
    tk = f32(f32(f32(0.002) * (k - 1)) + f32(163.15))
    tw = f32(tk - f32(TSATW))
    q = f32(math.exp(f32(f32(17.2693882) * f32(tk - f32(TFRZ))) / tw))
    dq = q * (17.2693882 / tw - 17.2693882 * (tk - TFRZ) / tw ** 2)
    return q, dq


def qvs(t):
    return PQS * tab(index(t))[0]


def xlv(t):
    return 2500837.25 * (TFRZ / t) ** (0.167 + 0.000367 * t)


def point(t, sat):
    th = f32(f32(t) / f32(PK))
    t0 = f32(th * f32(PK))
    qv = f32(f32(sat) * f32(PQS * tab(index(t))[0]))
    return th, t0, qv


def evaporate(t, sat, qc):
    th, t0, qv = point(t, sat)
    qs, l = qvs(t0), xlv(t0)
    dq = (qs - qv) / (1.0 + 4097.853 * qs * l / ((t0 - TSATW) ** 2 * CP))
    e = min(qc, dq)
    return dict(qc=qc - e, qv=qv + e, dth=-e * l / (CP * PK))


def new_cloud(t, sat, sslim=0.4, eqtset=1):
    """eqtset 2 heats by (L - Rv T) / cv of moist air, cv = 717 + 1408.5 qv + 4190 q_liquid
    + 2106 q_ice (here vapour only), in place of L / cp"""
    th, t0, qv0 = point(t, sat)
    l = xlv(t0)
    fcc, slope = l / CP, 4098.026 * l / CP
    if eqtset == 2:
        fcc = (l - RV * t0) / (717.0 + 1408.5 * qv0)
    dv, dth, c = 0.0, 0.0, 0.0
    qv, tt = qv0, t0
    qmax = qvs(tt) * (1.0 + 0.01 * sslim)
    for _ in range(2):
        e = qv - qmax
        if e < 0.0:
            d = min(c, -e)
            dv, c, dth = dv + d, c - d, dth - fcc * d / PK
        else:
            dq = e / (1.0 + qmax * slope / (tt - TSATW) ** 2)
            dv, c, dth = dv - dq, c + dq, dth + fcc * dq / PK
        qv = max(qv0 + dv, 0.0)
        tt = f32(f32(th + dth) * PK)
        qmax = qvs(tt) * (1.0 + 0.01 * sslim)
        c = max(c, 0.0)
    return dict(qc=c, nc=c * RHO / (1000.0 * 4.0 / 3.0 * math.pi * 4.0e-6 ** 3),
                dth=fcc * c / PK)


def grow(t, sat, qc, nc, dtp=5.0):
    th, t0, qv = point(t, sat)
    qs0, _ = tab(index(t0))
    qs = PQS * qs0
    es = 610.78 * qs0
    l = xlv(t0)
    fcc = l / CP
    dv = 2.11e-5 * (t0 / TFRZ) ** 1.94 * (101325.0 / PRES)
    mu = 1.832e-5 * (416.16 / (t0 + 120.0)) * (t0 / 296.0) ** 1.5
    kair = 0.0243 * mu / 1.718e-5
    g = 4.0 * math.pi / (RV * t0 / (dv * es) + l * l / (RV * t0 * t0 * kair))
    d = (6.0 / (math.pi * 1000.0) * qc * RHO / nc) ** (1.0 / 3.0)
    d1 = 0.5 * d * g * math.gamma(4.0 / 3.0) * nc / RHO
    s = qv / qs
    delta = 0.5 * (qv - qs) / ((s - 1.0) * d1)
    dt1 = min(0.2 * delta, 0.05)
    nsteps = max(5, 2 * round((dtp - 4.0 * dt1) / delta))
    dt2 = f32((dtp - 4.0 * f32(dt1)) / nsteps)
    dt1 = f32(dt1)
    q, k, tel, nst, dqc, tt = qv, index(t0), f32(0.0), 1, 0.0, t0
    while tel < dtp:
        dtc = dt1 if nst <= 4 else dt2
        gc = d1 * (s - 1.0) * dtc
        ss = (q - gc) / (0.5 * fcc * gc * PQS * tab(k + 1)[1] + qs)
        gc = d1 * (ss - 1.0) * dtc
        k += 1
        qs += fcc * gc * PQS * tab(k)[1]
        q -= gc
        dqc += gc
        s1, t1 = f32(q / qs), f32(tt + f32(fcc * gc))
        tel = f32(tel + dtc)
        nst += 1
        end = s1 == f32(s) or t1 == tt or (nst > 11 and s1 < 1.0005)
        s, tt = s1, t1
        if end:  # no change left in 4 bytes, or near saturation after ten steps
            break
    return dict(dqc=dqc, dth=fcc * dqc / PK)


if __name__ == "__main__":
    print("evaporate 285 K, 0.9, qc 1e-3:", evaporate(285.0, 0.9, 1.0e-3))
    print("evaporate 250 K, 0.8, qc 5e-4:", evaporate(250.0, 0.8, 5.0e-4))
    for t, sat in ((285.0, 1.01), (285.0, 1.0042), (255.0, 1.02)):
        print("new cloud", t, sat, new_cloud(t, sat))
    print("new cloud, eqtset 2", 285.0, 1.01, new_cloud(285.0, 1.01, eqtset=2))
    for t, sat, qc, nc in ((285.0, 1.01, 8.0e-6, 2.0e6), (255.0, 1.02, 2.0e-5, 1.0e7), (285.0, 1.001, 1.0e-4, 1.0e8),
                          (285.0, 1.0047, 8.0e-6, 2.0e6)):  # under 0.5 %: no droplets activated
        print("grow", t, sat, qc, nc, grow(t, sat, qc, nc))
