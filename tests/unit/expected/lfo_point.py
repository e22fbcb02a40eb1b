#!/usr/bin/env python3
"""Expected particle properties and process rates of the 3-ice LFO scheme at single points.

Written from the scheme's constants and formulas alone (8-byte arithmetic, standard library),
independent of the model code; prints the C++ table rows used in test_lfo.cpp. Points at
p = 1e5 Pa, so that T is the given temperature; dt = 0.1 s, short enough that no sink limit
(0.2 q / dt) binds; the Bergeron tables are built for that step.
"""
import math

PI = 3.1415927
rho00 = rho00b = 1.225
bigga, biggb = 0.66, 100.0
cnos, cnoh, cnor = 3.0e6, 4.0e4, 8.0e6
pi4 = PI / 4
pi24 = pi4 / 6
ventr = ventsh = 0.78
xnuc = 13492077.0
cwmasn, cwmasx, cimasn = 4.25e-15, 5.25e-10, 4.25e-15
dragh = 0.6
hfac = (39.24 / (3 * dragh)) ** 0.25
cwlf = -0.012564153
rpi4 = (1 / PI) ** 0.25
ar, br, cs, ds = 841.99664, 0.8, 4.836071, 0.25
gam4ds, gam4br, gam45 = 8.285085, 17.837862, 11.631728
gam5ds, gam5br, gam5h = 1.4569331, 1.8273551, 1.6083595
vtrfac = ar * gam4br * rho00b ** 0.5 / 6
vtsfac = rho00b ** 0.5 * cs * gam4ds / 6
vthfac = gam45 / 6
visc0, viscr, tka0 = 1.832e-5, 1.718e-5, 0.0243
alv, alf, als = 2500300.0, 335717.0, 2836017.0
fletb, fleta = 0.6, 0.01
rwfac = 6 / (1000 * PI)
cw = 4218.0
qcmin, qhmin, qimin, qrmin, qsmin = 1.0e-9, 1.0e-7, 1.0e-12, 1.0e-7, 1.0e-7
qscrit, qicrit = 6.0e-4, 0.001
rhow = 1000.0
bergrim = 0.0025 * PI
A1 = [0, 7.939e-08, 7.841e-07, 3.369e-06, 4.336e-06, 5.285e-06, 3.728e-06, 1.852e-06, 2.991e-07,
      4.248e-07, 7.434e-07, 1.812e-06, 4.394e-06, 9.145e-06, 1.725e-05, 3.348e-05, 1.725e-05,
      9.175e-06, 4.412e-06, 2.252e-06, 9.115e-07, 4.876e-07, 3.473e-07, 4.758e-07, 6.306e-07,
      8.573e-07, 7.868e-07, 7.192e-07, 6.513e-07, 5.956e-07, 5.333e-07, 4.834e-07]
A2 = [0, 0.4006, 0.4831, 0.5320, 0.5307, 0.5319, 0.5249, 0.4888, 0.3894, 0.4047, 0.4318, 0.4771,
      0.5183, 0.5463, 0.5651, 0.5813, 0.5655, 0.5478, 0.5203, 0.4906, 0.4447, 0.4126, 0.3960,
      0.4149, 0.4320, 0.4506, 0.4483, 0.4460, 0.4433, 0.4413, 0.4382, 0.4361]


def berg(e, dt):
    if e == 0:
        return 0.0, 0.0, 1.0e30
    a1, a2 = A1[e], A2[e]
    mi50, mi40 = 4.8e-7, 2.4546e-7
    t1 = (mi50 ** (1 - a2) - mi40 ** (1 - a2)) / ((1 - a2) * a1)
    return a1 * mi50 ** a2, dt / (t1 * mi50), t1


def point(t, rho, fv, qc, qr, qi, qs, qh, dt=0.1, p=1.0e5, over_ice=False):
    tc = t - 273.15
    m = int(math.floor((t - 163.15) / 0.01 + 1.5 + 0.5)) - 1
    tn = 163.15 + 0.01 * m
    qsw = 380 / p * math.exp(17.269388 * (tn - 273.15) / (tn - 35.86))
    qsi = 380 / p * math.exp(21.87455 * (tn - 273.15) / (tn - 7.66))
    qs0 = 380 / p
    qv = fv * (qsi if over_ice else qsw)
    # properties
    mu = visc0 * (416.16 / (t + 120)) * (t / 296) ** 1.5
    ka = mu * tka0 / viscr
    nu = mu / rho
    dv = 2.11e-5 * (t / 273.15) ** 1.94 * (101325 / p)
    cpit = (2.118636 + 0.007371 * tc) * 1000
    aw = alv ** 2 / (461.5 * ka)
    ai = als ** 2 / (461.5 * ka)
    vc = 0.308 * (nu / dv) ** (1 / 3) * nu ** -0.5
    vh = gam5h * vc
    vs = gam5ds * vc * cs ** 0.5 * (rho00b / rho) ** 0.25
    vr = gam5br * vc * ar ** 0.5 * (rho00b / rho) ** 0.25
    cwmas = min(max(qc * rho / 6.0e8, cwmasn), cwmasx)
    cwdia = (cwmas * rwfac) ** (1 / 3)
    vtc = ar * cwdia ** br * (rho00 / rho) ** 0.5
    cina = min(max(fleta * math.exp(-fletb * tc), 1.0), 1.0e9)
    un = qi * rho / cina
    cimas = min(max(un, cimasn), 3.23e-8)
    if tc > 0:
        cidia = 0.0
    elif un > 3.23e-8:
        cidia = 0.003
    else:
        cidia = min(max(16.7 * cimas ** 0.5, 1.0e-5), 0.003)
    vti = cs * cidia ** ds * (rho00 / rho) ** 0.5 if tc <= 0 else 0.0
    xslr = (qr * rho / (1000 * cnor)) ** 0.25 * rpi4 if qr > 1e-10 else 1e-20
    xsls = (qs * rho / (100 * cnos)) ** 0.25 * rpi4 if qs > 1e-10 else 1e-20
    xslh = (qh * rho / (900 * cnoh)) ** 0.25 * rpi4 if qh > 1e-10 else 1e-20
    vtr = vtrfac * xslr ** br * rho ** -0.5
    vts = vtsfac * xsls ** ds * rho ** -0.5
    vth = vthfac * hfac ** 2 * (900 * xslh) ** 0.5 * rho ** -0.5
    props = dict(ka=ka, dv=dv, vr=vr, vs=vs, vh=vh, cwdia=cwdia, vtc=vtc, cina=cina,
                 cidia=cidia, vti=vti, xslr=xslr, xsls=xsls, xslh=xslh, vtr=vtr, vts=vts, vth=vth)
    # rates
    Lc, Li, Lr, Ls, Lh = (0.2 * q / dt for q in (qc, qi, qr, qs, qh))
    eiw = eri = erw = esw = ers = ehw = ehr = 1.0
    ehi = 0.1
    if tc <= 0:
        esi, ehs = math.exp(0.025 * tc), math.exp(0.09 * tc)
        ksi, ksh = 0.001 * math.exp(0.025 * tc), 0.001 * math.exp(0.09 * tc)
    else:
        esi = ehs = 1.0
        ksi = ksh = 0.001
    if qc < qcmin or qi < qimin: eiw = 0
    if qr < qrmin or qi < qimin: eri = 0
    if qr < qrmin or qc < qcmin: erw = 0
    if qs < qsmin or qi < qimin: esi = 0
    if qs < qsmin or qc < qcmin: esw = 0
    if qs < qsmin or qr < qrmin: ers = 0
    if qh < qhmin or qc < qcmin: ehw = 0
    if qh < qhmin or qr < qrmin: ehr = 0
    if qh < qhmin or qs < qsmin: ehs = 0
    if qh < qhmin or qi < qimin: ehi = 0

    def sweep(e, n0, x, dv_, q, d, lim):
        return min(pi4 * e * n0 * x * abs(dv_) * q * (2 * x * x + 2 * x * d + d * d), lim)

    r = {}
    r['qracw'] = sweep(erw, cnor, xslr, vtr - vtc, qc, cwdia, Lc)
    r['qsacw'] = sweep(esw, cnos, xsls, vts - vtc, qc, cwdia, Lc)
    r['qhacw'] = sweep(ehw, cnoh, xslh, vth - vtc, qc, cwdia, Lc)
    r['qraci'] = sweep(eri, cnor, xslr, vtr - vti, qi, cidia, Li)
    r['qsaci'] = sweep(esi, cnos, xsls, vts - vti, qi, cidia, Li)
    r['qhaci'] = sweep(ehi, cnoh, xslh, vth - vti, qi, cidia, Li)
    r['qiacr'] = min(pi24 * eri * cina * abs(vtr - vti) * qr
                     * (120 * xslr ** 2 + 48 * xslr * cidia + 6 * cidia ** 2), Lr)

    def mass(e, n0, x, dv_, q, xa, xb, lim):  # xa: the collected distribution
        return min(pi24 * e * n0 * x * abs(dv_) * q * (120 * xa * xa + 48 * xa * xb + 12 * xb * xb), lim)

    r['qhacs'] = mass(ehs, cnoh, xslh, vth - vts, qs, xsls, xslh, Ls)
    r['qhacr'] = mass(ehr, cnoh, xslh, vth - vtr, qr, xslr, xslh, Lr)
    r['qracs'] = mass(ers, cnor, xslr, vtr - vts, qs, xsls, xslr, Ls)
    r['qsacr'] = mass(ers, cnos, xsls, vtr - vts, qr, xslr, xsls, Lr)
    it = int(-tc)
    e = it - 1 if 2 <= it <= 32 else (0 if it <= 1 else 31)
    bc, bra, bt = berg(e, dt)
    r['qsfw'] = min((bergrim * rho * 0.001 * eiw * qc + bc) * bra * qi, Lc)
    r['qsfi'] = min(qi / bt, Li)
    r['qsaut'] = min(max(qi - qicrit, 0) * ksi, Li)
    r['qhaut'] = min(max(qs - qscrit, 0) * ksh, Ls)
    d = qc - 0.002
    au = 0.0
    if d > 0:
        au = max(d * d * rho * 0.001 / ((6.0e8 * 1.596e-12 * 1.0e-6) / (rho * 0.001 * 0.15 * d) + 1.2e-4), 0)
    r['qrauto'] = min(au, Lc)
    r['qiacrf'] = min((20 * PI ** 2 * biggb * rhow / rho) * cnor * xslr * xslr ** 6
                      * (math.exp(-bigga * tc) - 1), Lr) if tc <= 0 else 0.0
    Vr = ventr * xslr + vr * xslr ** 1.9
    Vs = ventsh * xsls + vs * xsls ** 1.625
    Vh = ventsh * xslh + hfac * 5.477226 * vh * xslh ** 1.75
    fm = alv * dv * rho * (qv - qs0) + ka * tc
    r['qsmlt'] = max(min((r['qsacr'] + r['qsacw']) * tc * cwlf - (2 * PI / (alf * rho)) * cnos * xsls * Vs * fm, 0), -Ls)
    r['qhmlt'] = max(min(-(2 * PI / (alf * rho)) * cnoh * xslh * Vh * fm + tc * cwlf * (r['qhacr'] + r['qhacw']), 0), -Lh)
    si = qv / qsi
    g = (si - 1) * (2 * PI / rho) / (ai / t ** 2 + 1 / (rho * dv * qsi))
    rs = Vs * cnos * xsls * g
    rh = g * cnoh * xslh * Vh
    r['qsdep'], r['qssub'] = max(rs, 0), max(min(rs, 0), -Ls)
    r['qhdep'], r['qhsub'] = max(rh, 0), max(min(rh, 0), -Lh)
    qhdry = r['qhaci'] + r['qhacr'] + r['qhacw'] + r['qhacs']
    qhaci1 = min(r['qhaci'] / ehi, Li) if ehi > 0 else r['qhaci']
    qhacs1 = min(r['qhacs'] / ehs, Ls) if ehs > 0 else r['qhacs']
    qhwet = (Vh * cnoh * xslh * (dv * alv * rho * (qs0 - qv) - ka * tc) * (2 * PI / rho) / (cw * tc + alf)
             + (qhacs1 + qhaci1) * (1 - cpit * tc / (cw * tc + alf)))
    shr = 0.0
    if qhwet > 0 and qhdry > qhwet:
        shr = qhwet - (r['qhacr'] + r['qhacw'])
    if t > 273.15:
        shr = -(r['qhacr'] + r['qhacw'] + qhaci1 + qhacs1)
    if t >= 243.15 and shr < 0:
        r['qhdep'] = r['qhsub'] = 0.0
        r['qhaci'], r['qhacs'] = qhaci1, qhacs1
    if t < 243.15:
        shr = 0.0
    r['qhshr'] = shr
    sw = qv / qsw
    r['qrevp'] = max(min(Vr * (2 * PI / rho) * (sw - 1) / (aw / t ** 2 + 1 / (rho * dv * qsw)) * cnor * xslr, 0), -Lr)
    r['qiint'] = 0.0
    if si > 1:
        dqi = (qv - qsi) / (qsi * xnuc / t ** 2 + 1)
        r['qiint'] = min(0.5 * dqi, cina * 1.0e-12 / rho) / dt
    return props, r


PROPS = ['ka', 'dv', 'vr', 'vs', 'vh', 'cwdia', 'vtc', 'cina', 'cidia', 'vti', 'xslr', 'xsls',
         'xslh', 'vtr', 'vts', 'vth']
RATES = ['qracw', 'qsacw', 'qhacw', 'qraci', 'qsaci', 'qhaci', 'qiacr', 'qhacs', 'qhacr',
         'qracs', 'qsacr', 'qsfw', 'qsfi', 'qsaut', 'qhaut', 'qrauto', 'qiacrf', 'qsmlt',
         'qhmlt', 'qsdep', 'qssub', 'qhdep', 'qhsub', 'qrevp', 'qiint', 'qhshr']
CASES = [  # T, rho, qv/(qsw or qsi), qc, qr, qi, qs, qh, over ice
    (263.153, 0.9, 0.97, 2.5e-3, 1.0e-3, 1.5e-3, 1.0e-3, 2.0e-3, False),  # -10 C, everything
    (243.153, 0.7, 1.05, 1.0e-4, 2.0e-4, 1.0e-5, 5.0e-4, 1.0e-3, True),   # -30 C, small crystals
    (278.153, 1.1, 0.9, 2.5e-3, 2.0e-3, 0.0, 1.0e-3, 3.0e-3, False),     # +5 C, melting
    (233.153, 0.6, 1.01, 0.0, 0.0, 1.0e-6, 0.0, 0.0, True),              # -40 C, nucleation
    (263.153, 1.0, 1.0, 3.0e-3, 2.0e-3, 1.0e-4, 2.0e-4, 5.0e-3, False),  # -10 C, hail wet growth
]

def adjust(t, fv, qc, qi, p=1.0e5):
    """One linearised adjustment step from vapour fv times the adjustment's saturation value:
    returns the new qc, qi, the vapour change and theta' (pi0c = 1 at 1e5 Pa)."""
    m = int(math.floor((t - 163.15) / 0.01 + 1.5 + 0.5)) - 1
    tn = 163.15 + 0.01 * m
    qsw = 380 / p * math.exp(17.269388 * (tn - 273.15) / (tn - 35.86))
    qsi = 380 / p * math.exp(21.87455 * (tn - 273.15) / (tn - 7.66))
    qsa = qsw
    if t < 273.15:
        if qc > 0 and qi > 0:
            qsa = (qsi * qi + qsw * qc) / (qc + qi)
        elif qc == 0 and qi > 0:
            qsa = qsi
    d = (fv - 1) * qsa
    assert d > 0
    fw = 0.0 if t <= 233.15 else (min((t - 233.15) / 20, 1.0) if t < 273.15 else 1.0)
    fi = 1 - fw
    tw, ti = (t - 35.86) ** 2, (t - 7.66) ** 2
    aww, awi, tdw, tdi = 17.269388, 21.87455, 237.29, 265.49
    dqsw, dqsi = 10205043.0, 16404477.0
    if t >= 273.15:
        dq = d / (dqsw * qsa / tw + 1)
    elif qc > 0 and qi > 0:
        dq = d / ((aww * tdw / tw * qsw * qc + awi * tdi / ti * qsi * qi) * (alv * fw + als * fi)
                  / 1004 / (qc + qi) + 1)
    elif qc == 0 and qi > 0:
        dq = d / (dqsi * qsa / ti + 1)
    else:
        dq = d / (dqsw * qsa / tw + 1)
    return qc + fw * dq, qi + fi * dq, -dq, (alv * fw + als * fi) * dq / 1004


ADJUST = [  # T, qv / qsa, qc, qi
    (283.153, 1.05, 0.0, 0.0),     # above freezing: all liquid
    (243.153, 1.1, 0.0, 1.0e-4),   # ice only, in the ramp: half and half
    (248.153, 1.05, 1.0e-4, 2.0e-4),  # both phases present
]


def f(x):
    if x != 0.0 and abs(x) <= 2.0 ** -150:  # below half the smallest 4-byte denormal: a zero
        return "-0.0f" if x < 0.0 else "0.0f"
    t = "%.9g" % x
    if "." not in t and "e" not in t:
        t += ".0"
    return t + "f"


def rows(vals, indent="    "):
    out, line = [], indent
    for v in vals:
        item = f(v) + ", "
        if len(line) + len(item) > 98:
            out.append(line.rstrip())
            line = indent
        line += item
    out.append(line.rstrip().rstrip(","))
    return "\n".join(out)


if __name__ == "__main__":
    for c in CASES:
        props, r = point(*c[:8], over_ice=c[8])
        print("      {%s, %s," % (", ".join(f(x) for x in c[:8]), "true" if c[8] else "false"))
        print("       {" + rows([props[k] for k in PROPS], "        ").lstrip() + "},")
        print("       {" + rows([r[k] for k in RATES], "        ").lstrip() + "}},")
        lim = [k for k in RATES if r[k] != 0 and any(abs(abs(r[k]) - 0.2 * q / 0.1) < 1e-12 * q
                                                     for q in c[3:8])]
        print("      // limited:", ", ".join(lim) or "none")
    print("// adjustment: T, qv/qsa, qc, qi -> qc, qi, qv', theta'")
    for c in ADJUST:
        print("      {%s}," % ", ".join(f(x) for x in list(c) + list(adjust(*c))))
