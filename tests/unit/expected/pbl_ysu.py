#!/usr/bin/env python3
"""Expected values of the column table in tests/unit/test_ysu.cpp: the nonlocal boundary-layer
scheme of one column written out again in double precision from its formulas (layer top from
the bulk Richardson number with the thermal excess, velocity scales, countergradient and
entrainment terms, the diffusivity profile, the local closure above, the implicit solves over
twice the step with a plain Thomas algorithm). The inputs are those of the test's Row fixture,
rounded to 4-byte reals as the fixture stores them. Run it to print the C++ table."""
import math
import struct

CP, G, RD, EP1, KAPPA = 1005.7, 9.81, 287.04, 0.6077898, 0.4


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def column(nk, dz, th, qv, u, psfc=1.0e5):
    """The Row fixture: hydrostatic Exner function from theta_v, 4-byte storage."""
    piint = (psfc / 1.0e5) ** (287.04 / 1005.7)
    c = dict(pi=[], t=[], p=[], pint=[f32(psfc)], u=[], v=[], qv=[], dz=[])
    for k in range(1, nk + 1):
        z = f32((k - 0.5) * dz)
        thz, qz = f32(th(z)), f32(qv(z))
        thv = thz * (1.0 + 0.6077898 * qz)
        pitop = piint - 9.81 * dz / (1005.7 * thv)
        pim = 0.5 * (piint + pitop)
        c['pi'].append(f32(pim))
        c['t'].append(f32(thz * pim))
        c['p'].append(f32(1.0e5 * pim ** (1005.7 / 287.04)))
        c['pint'].append(f32(1.0e5 * pitop ** (1005.7 / 287.04)))
        c['dz'].append(dz)
        c['u'].append(f32(u(z)))
        c['v'].append(0.0)
        c['qv'].append(qz)
        piint = pitop
    return c


def thomas(al, ad, au, f):
    n = len(ad)
    c, d = [0.0] * n, [0.0] * n
    c[0], d[0] = au[0] / ad[0], f[0] / ad[0]
    for k in range(1, n):
        m = ad[k] - al[k - 1] * c[k - 1]
        c[k] = au[k] / m if k < n - 1 else 0.0
        d[k] = (f[k] - al[k - 1] * d[k - 1]) / m
    for k in range(n - 2, -1, -1):
        d[k] -= c[k] * d[k + 1]
    return d


def ysu(c, s, dt):
    """One column; s holds the surface fields. Lists are 0-based: index k-1 is level k."""
    nk = len(c['t'])
    dt2 = 2 * dt
    th = [c['t'][k] / c['pi'][k] for k in range(nk)]
    thv = [th[k] * (1 + EP1 * c['qv'][k]) for k in range(nk)]
    rho = s['psfc'] / (RD * c['t'][0] * (1 + EP1 * c['qv'][0]))
    govrth = G / th[0]
    zq = [0.0]
    for k in range(nk):
        zq.append(zq[-1] + c['dz'][k])
    za = [(zq[k] + zq[k + 1]) / 2 for k in range(nk)]
    dza = [za[0]] + [za[k] - za[k - 1] for k in range(1, nk)]
    dp = [c['pint'][k] - c['pint'][k + 1] for k in range(nk)]
    dsig = [c['p'][k] - c['p'][k + 1] for k in range(nk - 1)]
    u, v, qv = c['u'], c['v'], c['qv']
    ust, br, hfx, qfx = s['ust'], s['br'], s['hfx'], s['qfx']
    v1 = math.sqrt(u[0] ** 2 + v[0] ** 2) + 1e-9
    zl1 = za[0]
    b0 = hfx / (rho * CP) + EP1 * th[0] * qfx / rho
    conv = True
    unst = not (br > 0)

    def search(thermal, ric):
        brup = br
        kpbl = nk
        brdn = br
        for k in range(2, nk + 1):
            brdn = brup
            spd = max(u[k - 1] ** 2 + v[k - 1] ** 2, 1.0)
            brup = (thv[k - 1] - thermal) * (G * za[k - 1] / thv[0]) / spd
            kpbl = k
            if brup > ric:
                break
        if brdn >= ric:
            fr = 0.0
        elif brup <= ric:
            fr = 1.0
        else:
            fr = (ric - brdn) / (brup - brdn)
        return kpbl, za[kpbl - 2] + fr * (za[kpbl - 1] - za[kpbl - 2])

    kpbl, hpbl = search(thv[0], 0.0)
    if hpbl < zq[1]:
        kpbl, conv = 1, False
    zol = max(s['fm'] * (br * s['fm']) / (1e-12 + s['fh']), -100.0)
    zol = min(zol, -1e-8) if unst else max(zol, 1e-8)
    hol = zol * hpbl / zl1 * 0.1
    if unst:
        phim, phih = (1 - 16 * hol) ** -0.25, (1 - 16 * hol) ** -0.5
        wstar3 = govrth * max(b0, 0.0) * hpbl
    else:
        phim = phih = 1 + 5 * hol
        wstar3 = 0.0
    wstar = wstar3 ** (1 / 3)
    ws = (ust ** 3 + 8 * KAPPA * wstar3 * 0.5) ** (1 / 3)
    ws = max(min(ws, 16 * ust), ust / 5)
    gamt = gamq = gamu = gamv = 0.0
    thermal = thv[0]
    if unst and b0 > 0:
        gf = 6.8 / (rho * ws)
        gamt = min(gf * hfx / CP, 3.0)
        gamq = min(gf * qfx, 0.002)
        exc = (gamt + EP1 * th[0] * gamq) / 6.8 * 6.8
        thermal += max(exc, 0.0) * min(zl1 / (0.1 * hpbl), 1.0)
        gamt = max(gamt, 0.0)
        cc = -15.9 * ust ** 2 / s['wspd'] * wstar3 / ws ** 4
        gamu, gamv = cc * u[0], cc * v[0]
    else:
        conv = False
    if conv:
        kpbl, hpbl = search(thermal, 0.0)
        if hpbl < zq[1]:
            kpbl, conv = 1, False
        elif kpbl <= 1:
            conv = False
    if not unst and hpbl < zq[1]:
        if s['xland'] >= 1.5:
            ro = (math.hypot(s['u10'], s['v10']) + 1e-10) / (1e-4 * s['znt'])
            ric = min(0.16 * (1e-7 * ro) ** -0.18, 0.3)
        else:
            ric = 0.25
        kpbl, hpbl = search(thv[0], ric)
        if hpbl < zq[1]:
            kpbl, conv = 1, False
        elif kpbl <= 1:
            conv = False
    we = fth = fq = fu = fv = dlt = 0.0
    if conv:
        kp = kpbl - 1  # 0-based index of level kpbl
        wm3 = wstar3 + 5 * ust ** 3
        wm2 = wm3 ** (2 / 3)
        we = max(-0.15 * thv[0] / G * wm3 / hpbl / max(thv[kp] - thv[kp - 1], 0.01), -math.sqrt(wm2))
        fth = we * max(th[kp] - th[kp - 1], 0.01)
        fq = we * min(qv[kp] - qv[kp - 1], 0.0)

        def jump(d):
            if d > 0.01:
                return max(we * d, -ust ** 2)
            if d < -0.01:
                return min(we * d, ust ** 2)
            return 0.0
        fu, fv = jump(u[kp] - u[kp - 1]), jump(v[kp] - v[kp - 1])
        dlt = min(0.02 * hpbl + 0.05 * wm2 / (0.001 * govrth * hpbl), 100.0)
    # diffusivities at interfaces k+1 (index k-1 for k = 1..nk-1)
    km, kh, kq, kml, khl, zent = ([0.0] * (nk - 1) for _ in range(6))
    for k in range(1, nk):
        i = k - 1
        k0 = 0.001 * dza[k]
        z = zq[k]
        if k < kpbl:
            zfac = min(max(1 - (z - zl1) / (hpbl - zl1), 1e-8), 1.0)
            zent[i] = (1 - zfac) ** 3
            if unst:
                wsk = (ust ** 3 + 8 * KAPPA * wstar3 * (1 - zfac)) ** (1 / 3)
                r1 = 6.8 * KAPPA * 0.1
                r2 = 15.9 * (wstar3 / ust ** 3) / (1 + 4 * KAPPA * wstar3 / ust ** 3)
                ef = math.exp(-3 * max(z - 0.1 * hpbl, 0.0) ** 2 / hpbl ** 2)
            else:
                wsk = max(ust / (1 + 5 * zol * z / zl1), 0.001)
                r1 = r2 = 0.0
                ef = 1.0
            p0 = min(max(phih / phim + r1, 0.25), 4.0)
            kraw = wsk * KAPPA * z * zfac ** 2
            km[i] = max(k0, min(kraw, 1000.0))
            kh[i] = max(k0, min(kraw / (1 + (p0 / (1 + r2 * KAPPA * 0.1) - 1) * ef), 1000.0))
            kq[i] = max(k0, min(kraw / (1 + (p0 - 1) * ef), 1000.0))
        else:
            d = dza[k]
            ss = ((u[k] - u[i]) ** 2 + (v[k] - v[i]) ** 2) / d ** 2 + 1e-9
            ri = G / ((thv[k] + thv[i]) / 2) * (thv[k] - thv[i]) / (d * ss)
            lam = min(d, min(max(0.1 * d, 30.0), 300.0))
            ell = lam * KAPPA * z / (lam + KAPPA * z)
            dd = ell ** 2 * math.sqrt(ss)
            if ri < 0:
                ri = max(ri, -100.0)
                m = dd * (1 + 8 * -ri / (1 + 1.746 * math.sqrt(-ri)))
                h = dd * (1 + 8 * -ri / (1 + 1.286 * math.sqrt(-ri)))
            else:
                h = dd / (1 + 5 * ri) ** 2
                m = h * min(1 + 2.1 * ri, 4.0)
            km[i] = kml[i] = max(k0, min(m, 1000.0))
            kh[i] = khl[i] = max(k0, min(h, 1000.0))

    def ez(k):
        if not conv or k < kpbl:
            return 1e30
        return ((zq[k] - hpbl) / dlt) ** 2

    def entr(k):
        return max(0.001 * dza[k], min(math.sqrt(-we * dza[kpbl - 1] * math.exp(-ez(k)) * khl[k - 1]),
                                       1000.0))

    def solve(kx, x0, first, gam, flux, ad1, in_zone):
        al, au = [0.0] * (nk - 1), [0.0] * (nk - 1)
        ad = [ad1] + [0.0] * (nk - 1)
        f = [first] + [0.0] * (nk - 1)
        for k in range(1, nk):
            i = k - 1
            cd, cu = dt2 / dp[i], dt2 / dp[k]
            t1 = dsig[i] * kx[i] / dza[k]
            if conv and k < kpbl:
                ff = t1 * (-gam / hpbl - flux * zent[i] / kx[i])
                f[i] += cd * ff
                f[k] = x0[k] - cu * ff
            else:
                if conv and ez(k) < 4.6:
                    kx[i] = in_zone(k)
                    t1 = dsig[i] * kx[i] / dza[k]
                f[k] = x0[k]
            d = t1 / dza[k]
            au[i], al[i] = -cd * d, -cu * d
            ad[i] -= au[i]
            ad[k] = 1 - al[i]
        return thomas(al, ad, au, f)

    x0 = [t - 300.0 for t in th]
    x = solve(kh, x0, x0[0] + hfx / (CP / G) / dp[0] * dt2, gamt, fth, 1.0, entr)
    tt = [(x[k] - x0[k]) / dt2 * c['pi'][k] for k in range(nk)]
    for k in range(kpbl, nk):
        kq[k - 1] = kh[k - 1]
    xq = solve(kq, qv, qv[0] + qfx * G / dp[0] * dt2, 0.0, fq, 1.0, entr)
    qt = [(xq[k] - qv[k]) / dt2 for k in range(nk)]
    ad1 = 1 + ust ** 2 / v1 * rho * G / dp[0] * dt2 * (v1 / s['wspd']) ** 2
    khm = list(kh)
    xu = solve(km, u, u[0], gamu, fu, ad1,
               lambda k: max(0.001 * dza[k], min(math.sqrt(khm[k - 1] * kml[k - 1]), 1000.0)))
    ut = [(xu[k] - u[k]) / dt2 for k in range(nk)]
    return dict(kpbl=kpbl, hpbl=hpbl, wstar=wstar, delta=dlt, exh=[0.0] + kh, exm=[0.0] + km,
                tt=tt, qt=qt, ut=ut)


def mixed(z, zi):
    return 300.0 if z < zi else 303.0 + 0.005 * (z - zi)


NK, DZ, DT = 40, 50.0, 10.0
SURF = dict(psfc=1e5, znt=0.1, ust=0.3, fm=6.0, fh=7.0, xland=1.0, wspd=5.0, u10=5.0, v10=0.0)
CASES = [
    ('convective, sheared, moist', lambda z: mixed(z, 800.0) - (1e-4 * z if z < 800 else 0.0),
     lambda z: 0.012 if z < 800.0 else 0.006, lambda z: 3.0 + 0.004 * z,
     dict(hfx=250.0, qfx=1.5e-4, br=-1.0)),
    ('weakly convective', lambda z: mixed(z, 1200.0) - (1e-4 * z if z < 1200 else 0.0),
     lambda z: 0.01 if z < 1200.0 else 0.004, lambda z: 8.0 - 0.002 * z,
     dict(hfx=40.0, qfx=3e-5, br=-0.05, ust=0.45)),
    ('stable, land', lambda z: 290.0 + 0.004 * z, lambda z: 0.005, lambda z: 4.0 + 0.01 * z,
     dict(hfx=-20.0, qfx=0.0, br=0.05)),
    ('stable, water', lambda z: 290.0 + 0.004 * z, lambda z: 0.005, lambda z: 4.0 + 0.01 * z,
     dict(hfx=-20.0, qfx=0.0, br=0.05, xland=2.0, znt=1e-4, u10=6.0)),
    ('stable, strong lapse', lambda z: 290.0 + 0.005 * z, lambda z: 0.005, lambda z: 4.0 + 0.01 * z,
     dict(hfx=-20.0, qfx=0.0, br=0.05)),
    ('convective, light wind, sheared top',
     lambda z: 300.0 - 1e-4 * z if z < 700.0 else 301.4 + 0.005 * (z - 700.0),
     lambda z: 0.01 if z < 700.0 else 0.005,
     lambda z: 2.0 + 0.002 * z if z < 700.0 else 3.4 + 0.03 * (z - 700.0),
     dict(hfx=253.0, qfx=1e-4, br=-3.0, ust=0.05, wspd=2.0)),
    ('convective, countergradient terms at their caps',
     lambda z: mixed(z, 1000.0) - (1e-4 * z if z < 1000.0 else 0.0),
     lambda z: 0.012 if z < 1000.0 else 0.004, lambda z: 3.0,
     dict(hfx=500.0, qfx=5e-4, br=-5.0, ust=0.05, wspd=3.0)),
    ('convective, sheared top just inside the entrainment zone',
     lambda z: 300.0 - 1e-4 * z if z < 700.0 else 301.4 + 0.005 * (z - 700.0),
     lambda z: 0.01 if z < 700.0 else 0.005,
     lambda z: 2.0 + 0.002 * z if z < 700.0 else 3.4 + 0.03 * (z - 700.0),
     dict(hfx=257.5, qfx=1e-4, br=-3.0, ust=0.05, wspd=2.0)),
]
LEVELS = (2, 5, 9, 14, 17, 18, 19, 20, 22)


def main():
    for name, th, q, u, surf in CASES:
        c = column(NK, DZ, th, q, u)
        o = ysu(c, dict(SURF, **surf), DT)
        ex = ', '.join('%.7g' % o['exh'][k - 1] for k in LEVELS)
        em = ', '.join('%.7g' % o['exm'][k - 1] for k in LEVELS)
        tt = ', '.join('%.7g' % o['tt'][k - 1] for k in (1, 8, 16, 18))
        print('  {%d, %.8g, %.8g, %.8g, {%s}, {%s}, {%s}, %.7g, %.7g},  // %s' % (
            o['kpbl'], o['hpbl'], o['wstar'], o['delta'], ex, em, tt, o['qt'][0], o['ut'][0], name))


if __name__ == '__main__':
    main()
