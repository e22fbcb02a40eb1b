#!/usr/bin/env python3
"""Expected column of the saturated sounding with fixed cloud water (isnd = 10, no ice) in
tests/unit/test_base_state.cpp: from the surface (1000 hPa, 288 K, saturated, 0.005 kg/kg of cloud)
each layer is integrated at zero moist buoyancy frequency, the temperature from the layer's
moist lapse rate and the Exner function from the trapezoid step in theta-v, with the relaxed
iteration to 1e-4 K; written from the layer formulas in 8-byte arithmetic, independent of the
model code. Prints th0 and pi0 of each level for eqtset 2 and 1. With ice (iice = 1) the
condensate and the saturation above level 1 are split between liquid and ice by the liquid
fraction (T - 233.15)/40 limited to 0..1, with the latent heat of sublimation, the heat
capacity of ice and the slope of the ice saturation curve weighted alike. Printed after the
liquid rows. Run: python3 sounding_isnd10.py"""
import math

G, CP, RD, RV, CPV, CPL = 9.81, 1005.7, 287.04, 461.5, 1870.0, 4190.0
LV1, LV2, P00 = 3134708.0, 2320.0, 1.0e5
CPI = 2106.0
LS1, LS2 = 2.834e6 + (CPI - CPV) * 273.15, CPI - CPV
T_FRZ, T_HOM = 273.15, 233.15
EPS, REPS, CPDRD = RD / RV, RV / RD, CP / RD
QC = 0.005
ZS = [0.0, 250.0, 1250.0, 2500.0, 3500.0, 6000.0, 11000.0, 13000.0, 14000.0]


def rslf(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return EPS * es / (p - es)


def rsif(p, t):
    es = 611.2 * math.exp(21.874557 * (t - 273.15) / (t - 7.66))
    return EPS * es / (p - es)


def liquid(t):
    return min(max((t - T_HOM) / (T_FRZ - T_HOM), 0.0), 1.0)


def split(p, t, ice):
    """vapour, liquid and ice of a saturated level holding QC of condensate"""
    if not ice:
        return rslf(p, t), QC, 0.0
    w = liquid(t)
    return w * rslf(p, t) + (1 - w) * rsif(p, t), QC * w, QC * (1 - w)


def column(eqtset, ice=False):
    qv_s = rslf(P00, 288.0)
    qt_s = qv_s + QC
    thv_s = 288.0 * (1 + REPS * qv_s) / (1 + qv_s + QC)
    # level 1 from the surface
    z1 = ZS[1]
    qv, th = qv_s, 288.0
    thlast = th
    while True:
        thv = th * (1 + REPS * qv) / (1 + qv + QC)
        pi = 1 - G * z1 / (0.5 * CP * (thv + thv_s))
        p = P00 * pi ** CPDRD
        t = th * pi
        qv = rslf(p, t)
        tb, qvb = (t + 288.0) / 2, (qv + qv_s) / 2
        qtb = qvb + QC
        lv = LV1 - LV2 * tb
        d1 = 4302.645 / (tb - 29.65) ** 2
        dqs = qvb * d1
        if eqtset == 2:
            gam = G * (1 + qtb) * (1 + qvb * lv / (RD * tb)) / (CP + CPV * qvb + CPL * QC + lv * dqs)
        else:
            gam = G * (1 + qtb) * (RD / (RD + RV * qvb) + qvb * lv / (RD * tb)) / \
                (CP + (1 + REPS * qvb) * lv * qvb * d1)
        a = math.log((1 + qv + QC) / (1 + qt_s)) / z1 / (1 + dqs * tb / (qvb + EPS))
        thnew = 288.0 * math.exp((a - gam / tb) * z1) / pi
        if abs(thnew - thlast) <= 1e-4:
            break
        th = thlast + 0.3 * (thnew - thlast)
        thlast = th
    th = thnew
    p = P00 * pi ** CPDRD
    t = th * pi
    qv = rslf(p, t)
    lev = [(pi, th, thv, qv, QC, 0.0, t, p)]  # theta-v as its last pass left it
    out = [(th, pi)]
    for k in range(2, len(ZS) - 1):
        bpi, bth, bthv, bqv, bqc, bqi, bt, bp = lev[-1]
        dz = ZS[k] - ZS[k - 1]
        bqt = bqv + bqc + bqi
        qvk, qck, qik, th, thlast = bqv, bqc, bqi, bth, bth
        while True:
            thv = th * (1 + REPS * qvk) / (1 + qvk + qck + qik)
            pi = bpi - G * dz / (0.5 * CP * (thv + bthv))
            p = P00 * pi ** CPDRD
            t = th * pi
            pbar, tb = (bp + p) / 2, (t + bt) / 2
            qvk, qck, qik = split(p, t, ice)
            qtk = qvk + qck + qik
            qcb = (bqc + qck) / 2
            qtb = (bqt + qtk) / 2
            if not ice:
                qsb = rslf(pbar, tb)
                dqs = 4302.645 * qsb / (tb - 29.65) ** 2
                lv = LV1 - LV2 * tb
                c = CP + CPV * qsb + CPL * qcb
            else:
                wb = liquid(tb)
                ql, qi = rslf(pbar, tb), rsif(pbar, tb)
                qsb = wb * ql + (1 - wb) * qi
                dqs = (wb * ql * 17.67 * 243.5 / (tb - 29.65) ** 2 +
                       (1 - wb) * qi * 21.874557 * 265.49 / (tb - 7.66) ** 2)
                if T_HOM < tb < T_FRZ:
                    dqs += (ql - qi) / (T_FRZ - T_HOM)
                lv = wb * (LV1 - LV2 * tb) + (1 - wb) * (LS1 - LS2 * tb)
                c = CP + CPV * qsb + CPL * qcb + CPI * (qtb - qcb - qsb)
            if eqtset == 2:
                gam = G * (1 + qtb) * (1 + qsb * lv / (RD * tb)) / (c + lv * dqs)
            else:
                gam = G * (1 + qtb) * (RD / (RD + RV * qsb) + qsb * lv / (RD * tb)) / \
                    (CP + (1 + REPS * qsb) * lv * qsb * d1)
            a = math.log((1 + qtk) / (1 + bqt)) / dz / (1 + dqs * tb / (qsb + EPS))
            thnew = bt * math.exp((a - gam / tb) * dz) / pi
            if abs(thnew - thlast) <= 1e-4:
                break
            th = thlast + 0.3 * (thnew - thlast)
            thlast = th
        th = thnew
        p = P00 * pi ** CPDRD
        t = th * pi
        qvk, qck, qik = split(p, t, ice)
        lev.append((pi, th, thv, qvk, qck, qik, t, p))
        out.append((th, pi))
    return out


for ice in (False, True):
    for eqtset in (2, 1):
        for k, (th, pi) in enumerate(column(eqtset, ice), 1):
            print("      {%d, %d, %.8g, %.9g}," % (eqtset, k, th, pi))
