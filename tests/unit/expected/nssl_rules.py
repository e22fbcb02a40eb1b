"""Expected values of the NSSL rule cases in test_nssl_frame.cpp and test_nssl_column.cpp,
written from the scheme's formulas (standard library only): the one-moment saturation
adjustment inside the 235.15-273.15 K share ramp, and the reflectivity of graupel alone in
the three forms. Only the temperature chain and the saturation-table entries are rounded to
4 bytes (they pick the table entry); the rest is 8-byte. Run: python3 nssl_rules.py"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# ---------------------------------------------------------------- saturation adjustment
QXMIN_C, QXMIN_I = 1.0e-9, 1.0e-12  # one-moment thresholds of cloud water and cloud ice


def table(t):
    """Nearest entry of the saturation tables (over water, over ice), and the entry's
    fractional distance from the next index change (kept well away from 0 and 1)."""
    x = f32(f32(f32(t) - f32(163.15)) / f32(0.002)) + 1.5
    k = int(x)
    tk = f32(f32(0.002 * (k - 1)) + f32(163.15))
    w = f32(math.exp(17.2693882 * (tk - 273.15) / (tk - 35.86)))
    i = f32(math.exp(21.8745499 * (tk - 273.15) / (tk - 7.66)))
    return w, i, x - k


def satadj(t, qv0, qc, qi, pk=0.9, pqs=380.0 / 70000.0, fcc=2500.0, fcs=2830.0):
    pk32 = f32(pk)
    theta0 = f32(f32(t) / pk32)
    dqv = dth = 0.0
    margin = 1.0

    def prepare():
        nonlocal margin
        qv = max(0.0, qv0 + dqv)
        temg = f32(f32(theta0 + f32(dth)) * pk32)
        w, i, frac = table(temg)
        margin = min(margin, frac, 1.0 - frac)
        qvs, qis = w * f32(pqs), i * f32(pqs)
        qss = qvs
        if temg < 273.15 and qi > QXMIN_I:
            qss = qis if qc <= QXMIN_C else (qis * qi + qvs * qc) / (qi + qc)
        return qv, temg, qvs, qis, qss

    qv, temg, qvs, qis, qss = prepare()
    for _ in range(2):
        d = qv - qss
        if d < 0.0:
            if qc <= -d:
                dqc, d = -qc, d + qc
            else:
                dqc, d = d, 0.0
            if qi <= -d:
                dqi, d = -qi, d + qi
            else:
                dqi, d = d, 0.0
            dqv -= dqc + dqi
            qc += dqc
            qi += dqi
            dth += (fcs * dqi + fcc * dqc) / pk
        if d >= 0.0:
            T = temg
            if T >= 273.15:
                fw = 1.0
            elif T > 235.15:
                fw = min(1.0, max(0.0, (T - 233.15) / 20.0))
            else:
                fw = 0.0
            fi = 1.0 - fw
            if T >= 273.15 or qi <= QXMIN_I:
                e = d / (1.0 + 4098.026 * fcc * qss / (T - 35.86) ** 2)
            elif qc == 0.0:
                e = d / (1.0 + 5807.6953 * fcs * qss / (T - 7.66) ** 2)
            else:
                e = d / (1.0 + (pk * 17.269388 * 237.29 / (T - 35.86) ** 2 * qvs * qc +
                                pk * 21.87455 * 265.49 / (T - 7.66) ** 2 * qis * qi) *
                         ((fcs * fi + fcc * fw) / pk) / (qi + qc))
            dqi, dqc = fi * e, fw * e
            dth += (fcs * dqi + fcc * dqc) / pk
            qc += dqc
            dqv -= e
            qi += dqi  # the ice share is kept as cloud ice also where none was
        qv, temg, qvs, qis, qss = prepare()
    return qc, qi, qv, dth, margin


SATADJ = [  # T, vapour, cloud water, cloud ice
    ("vapour only at 243.15 K: half to ice", 243.15, 5.0e-4, 0.0, 0.0),
    ("cloud and ice at 248 K", 248.0, 7.0e-4, 2.0e-5, 1.0e-5),
    ("ice only at 240 K: ice form, then mixed", 240.0, 3.6e-4, 0.0, 2.0e-5),
    ("subsaturated at 250 K: cloud, then ice, goes", 250.0, 6.97e-4, 2.0e-6, 8.0e-6),
]

# ---------------------------------------------------------------- graupel reflectivity
K6 = 3.6475624e-6
RHO_QH, CNOH, ALPHAH = 500.0, 4.0e5, 0.0
XVHMN, XVHMX = math.pi / 6.0 * 3.0e-4 ** 3, 4.1887915e-6


def gfac(a):
    return (4 + a) * (5 + a) * (6 + a) / ((1 + a) * (2 + a) * (3 + a))


def dbz_graupel(ptype, rho, qg, cg=0.0, vg=0.0):
    if ptype == 28:
        a = (rho / (math.pi * RHO_QH * CNOH)) ** 0.25 * qg ** 0.25
        z = qg ** 2 * (rho / 1000.0) ** 2 * 1.6340801e19 / CNOH / a
    else:
        dn = RHO_QH
        if ptype == 27:
            dn = min(900.0, max(100.0, rho * qg / vg)) if vg > 0 else 500.0
        vm = rho * qg / (max(cg, 0.001) * dn)
        if vm < XVHMN or vm > XVHMX:
            vm = min(XVHMX, max(XVHMN, vm))
            cg = rho * qg / (vm * dn)
        z = 0.224 * qg * rho ** 2 * gfac(ALPHAH) * qg / cg * 1.0e18 * K6
    return max(0.0, 10.0 * math.log10(z))


GRAUPEL = [  # ptype, rho, qg, cg, vg
    ("two-moment, mean volume inside", 26, 1.0, 2.0e-3, 1.0e3, 0.0),
    ("two-moment, largest mean volume", 26, 1.0, 2.0e-3, 1.0e-2, 0.0),
    ("two-moment, smallest mean volume", 26, 0.8, 2.0e-3, 1.0e9, 0.0),
    ("volume form, density 400, largest volume", 27, 1.0, 2.0e-3, 1.0e-2, 5.0e-6),
    ("volume form, density below 100, largest volume", 27, 1.0, 2.0e-3, 1.0e-2, 4.0e-5),
    ("one-moment", 28, 0.9, 2.0e-3, 0.0, 0.0),
]

CNOR, CNOS = 8.0e5, 3.0e6


def dbz_rain_one_moment(rho, qr):
    a = (rho / (3141.5928 * CNOR)) ** 0.25 * qr ** 0.25
    return 10.0 * math.log10(7.2e20 * CNOR * a ** 7)


def dbz_snow(ptype, rho, qs, cs=0.0):
    if ptype == 28:
        a = (rho / (314.15927 * CNOS)) ** 0.25 * qs ** 0.25
        z = qs ** 2 * (rho / 1000.0) ** 2 * 1.6340801e19 / CNOS / a
    else:  # dry snow: no liquid share
        g1, g53, g73 = math.gamma(0.2), math.gamma(0.8666666), math.gamma(1.5333333)
        z = rho ** 2 * 0.189 * qs * qs * 1.1281414e18 * g1 * g73 / (g53 ** 2 * 840889.0 * cs)
    return 10.0 * math.log10(z)


OTHERS = [  # what, ptype, slot kind, rho, q, number, dBZ
    ("one-moment rain", 28, "r", 0.9, 1.0e-3, 0.0, lambda: dbz_rain_one_moment(0.9, 1.0e-3)),
    ("one-moment snow", 28, "s", 0.8, 5.0e-4, 0.0, lambda: dbz_snow(28, 0.8, 5.0e-4)),
    ("two-moment dry snow", 26, "s", 0.8, 5.0e-4, 1.0e4, lambda: dbz_snow(26, 0.8, 5.0e-4, 1.0e4)),
]

# ---------------------------------------------------------------- autoconversion, ice to snow
def auto1(rho, qc, cc, dtp=1.0):
    """One-moment: water beyond cc droplets of 20 um, Berry's rate."""
    l = qc - cc * (math.pi / 6.0) * 8.0e-15 * 1000.0 / rho
    if l <= 0 or cc <= 1:
        return 0.0
    return min(0.1 * qc / dtp, l * l * rho * 1e-3 / (cc * 1.596e-12 * 1e-3 / (l * rho * 0.15) + 1.2e-4))


def auto2(rho, qc, cc, d, bradc, bl2, qr, cr):
    """Two-moment, dmrauto 0: droplet self-collection, Berry's mass and number rates."""
    xv = math.pi / 6.0 * d ** 3
    ccacw = 1.888e16 * cc ** 2 * xv ** 2
    tau = 3.72 / ((bradc - 7.5e-6) * 1e6 * rho * qc)
    q = bl2 / (rho * tau)
    c = min(bl2 * 3.5e9 / tau, 0.5 * ccacw)
    if rho * qr > 1.2 * bl2 and cr > 1e-4:
        c = q * cr / qr
    return ccacw, q, c


def ice_to_snow1(rho, t, qi, d, dtp=1.0):
    """One-moment, below freezing: 1e-3 eii of the ice beyond 1 g/kg; crystals removed."""
    eii = math.exp(0.025 * min(t - 273.15, 0.0))
    q = min(0.1 * qi / dtp, 1e-3 * eii * max(0.0, qi - 1e-3))
    return q, q * rho / (math.pi / 6.0 * d ** 3 * 900.0)


AUTO1 = [(1.0, 2.0e-3, 1.0e8), (0.8, 1.0e-3, 1.5e8), (1.0, 6.0e-4, 1.0e8)]
AUTO2 = [(1.0, 2.0e-3, 1.0e8, 2.0e-5, 1.0e-5, 1.0e-3, 0.0, 0.0),
         (0.8, 1.5e-3, 1.0e8, 4.0e-5, 1.2e-5, 1.0e-6, 0.0, 0.0),
         (1.0, 2.0e-3, 1.0e8, 4.0e-5, 1.0e-5, 1.0e-6, 1.0e-3, 1.0e3)]
SNOW1 = [(1.0, 263.15, 1.5e-3, 1.0e-4), (0.7, 253.15, 3.0e-3, 1.0e-4)]


# ---------------------------------------------------------------- deposition, sublimation
def deposition(ptype, sat, qi, ci, di, qs, cs, ds, vs, vtfac=1.0, rho=1.0, a=1.0e6, b=1.0e6,
               schm=0.6, nu=1.5e-5, dtp=1.0):
    """Ice and snow growth in a vapour field: 4 pi C (S_i - 1)/(rho (A + B)) times the
    ventilation, C the oblate-crystal capacitance or the snowflake radius."""
    fv = schm ** (1.0 / 3.0) * nu ** -0.5
    cd = (sat - 1.0) * 4.0 * math.pi / (rho * (a + b))
    x = schm ** (1.0 / 3.0) * ((12580.0 * di ** 2.331 + 56620.0 * di ** 2.373) /
                               (0.8241 * di ** -0.042 + 1.7) / nu) ** 0.5
    civent = 1.0 + 0.14 * x * x if x < 1.0 else 0.86 + 0.28 * x
    c = 0.4764 * di ** 0.958
    e = min(0.99, math.sqrt(1.0 - c * c / (di * di)))
    cap = e * di / math.log(abs((1.0 + e) / (1.0 - e)))
    if ptype == 28:
        svent = 0.78 + 0.308 * math.gamma(2.71) * fv * math.sqrt(12.42 * vtfac) * ds ** 0.71
    else:
        svent = 0.65 + 0.44 * fv * math.sqrt(vs * ds)
    gi = ci * cd * civent * cap
    gs = cs * cd * svent * 0.5 * ds
    qi_rate = max(gi, -0.7 * qi / dtp) if gi < 0 else gi
    qs_rate = max(gs, -0.7 * qs / dtp) if gs < 0 else gs
    return qi_rate, qs_rate


DEPOSITION = [  # ptype, S_i, qi, ci, di, qs, cs, ds, vs, pvtfac
    ("two-moment, ice supersaturated", 26, 1.1, 1.0e-4, 1.0e5, 1.0e-4, 3.0e-4, 1.0e4, 1.0e-3, 1.0, 1.0),
    ("two-moment, subsaturated", 26, 0.97, 1.0e-4, 1.0e5, 2.0e-4, 3.0e-4, 1.0e4, 2.0e-3, 1.2, 1.0),
    ("snow sublimation at 0.7 qs per step", 26, 0.9, 1.0e-4, 1.0e5, 2.0e-4, 5.0e-6, 1.0e4, 2.0e-3, 1.2, 1.0),
    ("one-moment snow", 28, 1.1, 1.0e-4, 1.0e5, 1.0e-4, 3.0e-4, 1.0e4, 1.0e-3, 1.0, 1.2),
]

# ---------------------------------------------------------------- melting
def melting(t, rho, pqs, qv, cs, ds, svent, cg, dg, hvent, qhacw, dv=2.2e-5, xlv=2.5e6,
            kair=0.024, xlf=3.34e5, cwat=4218.0):
    """Snow and graupel melting above 273.15 K: heat conducted and vapour diffused to the
    particle, 2 pi (dq Dv Lv - Ka Tc/rho)/Lf, and for graupel the heat of collected cloud."""
    tc = t - 273.15
    c1 = 2.0 * math.pi * ((pqs - qv) * dv * xlv - kair * tc / rho) / xlf
    cw = -tc * cwat / xlf
    c1sw = 1.709976 * math.gamma(0.5333334) / math.gamma(0.2)
    return min(0.0, c1 * c1sw * cs * svent * ds), min(0.0, qhacw * cw + c1 * cg * hvent * dg)


MELTING = [  # T, rho, qs at 0 C (380/p), qv, cs, ds, svent, cg, dg, hvent, qhacw
    ("dry air at 5 C", 278.15, 0.9, 4.75e-3, 3.0e-3, 1.0e4, 2.0e-3, 1.2, 1.0e3, 3.0e-3, 2.0, 1.0e-6),
    ("moist air at 2 C", 275.15, 1.1, 4.0e-3, 5.0e-3, 2.0e4, 1.0e-3, 1.5, 5.0e2, 5.0e-3, 3.0, 0.0),
]

# ---------------------------------------------------------------- rain evaporation
def rain_evap(ptype, satw, qr, cr, d, a, vtfac=1.0, rho=1.0, aw=1.0e6, bw=1.0e6, schm=0.6,
              nu=1.5e-5, dtp=1.0):
    """Evaporation of ventilated raindrops, 4 pi (S_w - 1)/(rho (A + B)) N f_v d/2, bounded
    by a tenth of the rain per step; two-moment rain with the shape a."""
    fv = schm ** (1.0 / 3.0) * nu ** -0.5
    s = math.sqrt(841.99664 * vtfac)
    if ptype == 28:
        rvent = 0.78 + 0.308 * math.gamma(2.9) * fv * s * d ** 0.9
    else:
        rvent = 0.78 * (1.0 + a) + 0.308 * math.gamma(2.9) * fv * s * d ** 0.9
    cevpw = (satw - 1.0) * 4.0 * math.pi / (rho * (aw + bw))
    return max(cevpw * cr * rvent * 0.5 * d, -0.1 * qr / dtp)


RAINEVAP = [  # ptype, S_w, qr, cr, d, shape, pvtfac
    ("two-moment, shape 0", 26, 0.9, 1.0e-3, 1.0e4, 1.0e-3, 0.0, 1.0),
    ("two-moment, shape 2", 26, 0.95, 5.0e-4, 2.0e3, 2.0e-3, 2.0, 1.2),
    ("one-moment", 28, 0.9, 1.0e-3, 1.0e4, 1.0e-3, 0.0, 1.2),
]

# ---------------------------------------------------------------- rain collecting cloud
def qracw(ptype, qc, cc, dc, cr, dr, vr, erw, a=0.0, rho=1.0, vtfac=1.0):
    """Cloud water collected by rain. Two-moment: drops of radius up to 50 um by the
    small-drop kernel 9.44e15 (volumes squared), larger by 5780 (volume sum); one-moment:
    the swept volume with the droplet speed 841.99664 d^0.8."""
    xc, xr = math.pi / 6.0 * dc ** 3, math.pi / 6.0 * dr ** 3
    if ptype == 28:
        dv = max(0.0, vr - 841.99664 * dc ** 0.8 * vtfac)
        rate = dv * erw * math.pi / 4.0 * qc * cr * (2 * dr * dr + 2 * dc * dr + dc * dc)
    elif 0.5 * dr <= 5.0e-5:
        g = xr * xr * (a + 4) * (a + 5) * (a + 6) / ((a + 1) * (a + 2) * (a + 3))
        rate = (6.0 * xc * xc + g) * cr * 9.44e15 * qc
    else:
        rate = erw * 5780.0 * cr * cc * xc * 1000.0 * (2.0 * xc + xr) / rho
    return min(rate, 0.1 * qc)


QRACW = [  # ptype, qc, cc, dc, cr, dr, vr, erw, shape
    ("two-moment, 45 um drops", 26, 1.0e-3, 1.0e8, 2.0e-5, 1.0e6, 9.0e-5, 0.5, 0.8, 0.0),
    ("two-moment, 45 um drops, shape 1", 26, 1.0e-3, 1.0e8, 2.0e-5, 1.0e6, 9.0e-5, 0.5, 0.8, 1.0),
    ("two-moment, 48 um drops", 26, 1.0e-3, 1.0e8, 2.0e-5, 1.0e6, 9.6e-5, 0.5, 0.8, 0.0),
    ("two-moment, 52 um drops", 26, 1.0e-3, 1.0e8, 2.0e-5, 1.0e6, 1.04e-4, 0.5, 0.8, 0.0),
    ("two-moment, 1 mm drops", 26, 1.0e-3, 1.0e8, 2.0e-5, 1.0e3, 1.0e-3, 4.0, 0.8, 0.0),
    ("one-moment", 28, 1.0e-3, 1.0e8, 2.0e-5, 1.0e3, 1.0e-3, 4.0, 0.8, 0.0),
]
if __name__ == "__main__":
    print("saturation adjustment: qc, qi, qv, dtheta (table-index margin)")
    for what, t, qv, qc, qi in SATADJ:
        c, i, v, th, m = satadj(t, qv, qc, qi)
        print("  %-42s {%.4ff, %.3ef, %.3ef, %.3ef, %.8ef, %.8ef, %.8ef, %.7ef}  (%.2f)" %
              (what, t, qv, qc, qi, c, i, v, th, m))
    print("graupel reflectivity (dBZ)")
    for what, ptype, rho, qg, cg, vg in GRAUPEL:
        print("  %-48s {%d, %.2ff, %.1ef, %.1ef, %.1ef, %.5ff}" %
              (what, ptype, rho, qg, cg, vg, dbz_graupel(ptype, rho, qg, cg, vg)))
    print("rain and snow reflectivity (dBZ)")
    for what, ptype, kind, rho, q, c, f in OTHERS:
        print("  %-24s {%d, %.2ff, %.1ef, %.1ef, %.5ff}" % (what, ptype, rho, q, c, f()))
    print("one-moment autoconversion: rho, qc, cc, qrcnw")
    for row in AUTO1:
        print("  {%.2ff, %.1ef, %.1ef, %.8ef}," % (row + (auto1(*row),)))
    print("two-moment autoconversion: rho, qc, cc, d, bradc, bl2, qr, cr, ccacw, qrcnw, crcnw")
    for row in AUTO2:
        print("  {%.2ff, %.1ef, %.1ef, %.1ef, %.1e, %.1e, %.1ef, %.1ef, %.8e, %.8ef, %.8ef}," %
              (row + auto2(*row)))
    print("one-moment ice to snow: rho, t, qi, d, qscni, ciscni")
    for row in SNOW1:
        print("  {%.2ff, %.2ff, %.1ef, %.1ef, %.8ef, %.8ef}," % (row + ice_to_snow1(*row)))
    print("deposition (+) and sublimation (-) of ice and snow")
    for row in DEPOSITION:
        print("  %-32s {%d, %.2ff, %.1ef, %.1ef, %.1ef, %.1ef, %.1ef, %.1ef, %.1ff, %.1ff, %.8ef, %.8ef}," %
              (row[:1] + row[1:] + deposition(*row[1:])))
    print("melting of snow and graupel")
    for row in MELTING:
        print("  %-18s {%.2ff, %.1ff, %.2ef, %.1ef, %.1ef, %.1ef, %.1ff, %.1ef, %.1ef, %.1ff, %.1ef, %.8ef, %.8ef}," %
              (row + melting(*row[1:])))
    print("rain evaporation")
    for row in RAINEVAP:
        print("  %-20s {%d, %.2ff, %.1ef, %.1ef, %.1ef, %.1ff, %.1ff, %.8ef}," %
              (row + (rain_evap(*row[1:]),)))
    print("cloud water collected by rain")
    for row in QRACW:
        print("  %-34s {%d, %.1ef, %.1ef, %.1ef, %.1ef, %.2ef, %.1ff, %.1ff, %.1ff, %.8ef}," %
              (row + (qracw(*row[1:]),)))
