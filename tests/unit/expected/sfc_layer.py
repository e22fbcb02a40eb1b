#!/usr/bin/env python3
"""Expected values of tests/unit/test_sfclay.cpp, in double precision from the published
closed forms of the stability functions (the unstable forms with coefficient 16, the stable
forms -6.1 ln(z + (1 + z^2.5)^0.4) and -5.3 ln(z + (1 + z^1.1)^(1/1.1)), the free-convection
blend with coefficients 10 and 34) and the surface-layer formulas written out again here.
The schemes interpolate the corrections linearly between values at steps of 0.01 in z/L
(closed form from |z/L| = 10 in sfcmodel 3); lookup() does the same on the closed forms in
double precision, and the revised z/L is found by bisection. Run it to print the C++ tables."""

import math

KARMAN, G, CP, ROVCP = 0.4, 9.81, 1005.7, 0.28541315
EP1, EP2, LV1, LV2 = 0.6077898, 0.62197185, 3134708.0, 2320.0


def esat(t):
    return 0.6112 * math.exp(17.67 * (t - 273.15) / (t - 29.65))


# unstable forms, zeta <= 0
def psim_u16(z):
    if z == 0.0:
        return 0.0
    x = (1 - 16 * z) ** 0.25
    return 2 * math.log((1 + x) / 2) + math.log((1 + x * x) / 2) - 2 * math.atan(x) + math.pi / 2


def psih_u16(z):
    return 2 * math.log((1 + math.sqrt(1 - 16 * z)) / 2)


def psi_conv(y):
    return (1.5 * math.log((y * y + y + 1) / 3) - math.sqrt(3) * math.atan((2 * y + 1) / math.sqrt(3))
            + math.pi / math.sqrt(3))


def psim_unstable(z):
    return (psim_u16(z) + z * z * psi_conv((1 - 10 * z) ** 0.33)) / (1 + z * z)


def psih_unstable(z):
    return (psih_u16(z) + z * z * psi_conv((1 - 34 * z) ** 0.33)) / (1 + z * z)


def psim_stable(z):
    return -6.1 * math.log(z + (1 + z ** 2.5) ** (1 / 2.5))


def psih_stable(z):
    return -5.3 * math.log(z + (1 + z ** 1.1) ** (1 / 1.1))


def lookup(fn, zeta, closed_from=None):
    """Linear interpolation of fn between z/L = 0.01 n and 0.01 (n + 1)."""
    a = abs(100.0 * zeta)
    n = int(a)
    if closed_from is not None and n > 999:
        return fn(zeta)
    s = 1.0 if zeta >= 0 else -1.0
    t0, t1 = fn(s * 0.01 * n), fn(s * 0.01 * (n + 1))
    return t0 + (a - n) * (t1 - t0)


def lk(fn):
    return lambda z: lookup(fn, z, 10)


BASE = dict(u=5.0, v=0.0, t=300.0, qv=0.01, p=1.0e5, dz1=20.0, tsk=300.0, xland=1.0, znt=0.1,
            ust=0.3, mol=0.0, hfx=0.0, qfx=0.0, qsfc=0.01, mavail=1.0, hpbl=1000.0, rho=1.16,
            dx2d=1000.0)


def layer(c):
    land = c['xland'] < 1.5
    psfc = c['p']
    thetag = c['tsk'] * (1e5 / psfc) ** ROVCP
    theta1 = c['t'] * (1e5 / c['p']) ** ROVCP
    thetav1 = theta1 * (1 + EP1 * c['qv'])
    qsfc = c['qsfc']
    if not land or qsfc <= 0:
        e = esat(c['tsk'])
        qsfc = EP2 * e / (psfc / 1000 - e)
    z1 = 0.5 * c['dz1']
    thetavg = thetag * (1 + EP1 * qsfc)
    dthv = thetav1 - thetavg
    if land:
        fl = max(thetavg * EP1 * c['qfx'] / c['rho'] + c['hfx'] / c['rho'] / CP, 0.0)
        wc2 = ((G / c['tsk'] * c['hpbl'] * fl) ** 0.33) ** 2
    else:
        wc2 = max(-dthv, 0.0)
    a = c['dx2d'] / 5000 - 1
    ws2 = (0.32 * a ** 0.33) ** 2 if a > 0 else 0.0
    wspd = max(math.sqrt(c['u'] ** 2 + c['v'] ** 2 + wc2 + ws2), 0.1)
    br = G / theta1 * z1 * dthv / wspd ** 2
    if c['mol'] < 0:
        br = min(br, 0.0)
    return dict(land=land, thetag=thetag, theta1=theta1, qsfc=qsfc, z1=z1, wspd=wspd, br=br)


def finish(c, s, fm, fm10, fh, fh2, fq, fq2, fq10, floor):
    ust = 0.5 * c['ust'] + 0.5 * KARMAN * s['wspd'] / fm
    out = dict(br=s['br'], wspd=s['wspd'])
    out['u10'] = c['u'] * fm10 / fm
    th2 = s['thetag'] + (s['theta1'] - s['thetag']) * fh2 / fh
    out['t2'] = th2 * (c['p'] / 1e5) ** ROVCP
    out['q2'] = s['qsfc'] + (c['qv'] - s['qsfc']) * fq2 / fq
    if s['land']:
        ust = max(ust, floor)
    out['ust'] = ust
    mol = KARMAN * (s['theta1'] - s['thetag']) / fh
    out['mol'] = mol
    if not s['land']:
        if c.get('isft', 0) != 0:
            w = min((ust / 1.06) ** 0.3, 1.0)
            z0 = ((1.65e-6 / max(ust, 0.01) + 10 * math.exp(-9.5 * ust ** -0.3333)) * w
                  + (0.011 * ust * ust / G + 1.59e-5) * (1 - w))
            out['znt'] = min(max(z0, 1.27e-7), 2.85e-3)
        else:
            out['znt'] = 0.0185 * ust * ust / G + 1.65e-6 / ust
    cpmm = CP * (1 + 0.8 * c['qv'])
    flqc = c['rho'] * c['mavail'] * ust * KARMAN / fq
    dth = s['theta1'] - s['thetag']
    flhc = c['rho'] * cpmm * ust * mol / dth
    out['qfx'] = max(flqc * (s['qsfc'] - c['qv']), 0.0)
    hfx = flhc * (s['thetag'] - s['theta1'])
    if s['land']:
        hfx = max(hfx, -250.0)
    out['hfx'] = hfx
    out['chs2'] = ust * KARMAN / fh2
    out['cqs2'] = ust * KARMAN / fq2
    return out


def coefficients(fm, fm10, fq10):
    """10-m exchange coefficients, formed before the land thermal-roughness option."""
    return dict(ck=(KARMAN / fq10) * (KARMAN / fm10), cd=(KARMAN / fm10) ** 2)


def viscosity(c):
    return (1.32 + 0.009 * (c['t'] - 273.15)) * 1e-5


def restar(c):
    return c['ust'] * c['znt'] / viscosity(c)


def z0t_water(c):
    return min(max(5.5e-5 * restar(c) ** -0.6, 2e-9), 1e-4)


def sfclay(c):
    """sfcmodel 2: the four regimes of the bulk Richardson number."""
    s = layer(c)
    z0, z1, br = c['znt'], s['z1'], s['br']
    gz1, gz2, gz10 = math.log(z1 / z0), math.log(2 / z0), math.log(10 / z0)
    ust = c['ust']
    zeta0 = br * gz1 if ust < 0.01 else KARMAN * G / s['theta1'] * z1 * c['mol'] / ust ** 2
    zol = None
    if br >= 0.2:
        regime = 1
        psim = max(-10 * gz1, -10)
        psih = psim
        psim10 = psih10 = max(10 / z1 * psim, -10)
        psih2 = max(2 / z1 * psim, -10)
    elif br > 0:
        regime = 2
        psim = max(-5 * br * gz1 / (1.1 - 5 * br), -10)
        psih = psim
        psim10 = psih10 = max(10 / z1 * psim, -10)
        psih2 = max(2 / z1 * psim, -10)
        zol = br * gz1 / (1.00001 - 5 * br)
        if zol > 0.5:
            zol = min((1.89 * gz1 + 44.2) * br * br + (1.18 * gz1 - 1.37) * br, 9.999)
    else:
        regime = 4
        b = lambda z: min(max(z, -9.9999), 0.0)
        zol, z10, z2 = b(zeta0), b(10 / z1 * zeta0), b(2 / z1 * zeta0)
        pm, ph = (lambda z: lookup(psim_u16, z)), (lambda z: lookup(psih_u16, z))
        psim = min(pm(zol), 0.9 * gz1)
        psih = min(ph(zol), 0.9 * gz1)
        psim10 = min(pm(z10), 0.9 * gz10)
        psih10 = min(ph(z10), 0.9 * gz10)
        psih2 = min(ph(z2), 0.9 * gz2)
    fm, fm10 = gz1 - psim, gz10 - psim10
    fh, fh2 = max(gz1 - psih, 2), gz2 - psih2
    if s['land']:
        fq = math.log(KARMAN * ust * z1 / 2.4e-5 + z1 / 0.01) - psih
        fq2 = math.log(KARMAN * ust * 2 / 2.4e-5 + 2 / 0.01) - psih2
        fq10 = math.log(KARMAN * ust * 10 / 2.4e-5 + 10 / 0.01) - psih10
    else:
        zt = z0t_water(c)
        fq = fh = max(math.log((z1 + zt) / zt) - psih, 2)
        fq2 = fh2 = max(math.log((2 + zt) / zt) - psih2, 2)
        fq10 = max(math.log((10 + zt) / zt) - psih10, 2)
        if c.get('isft', 0) == 1:
            fq = fh = math.log(z1 / 1e-4) - psih
            fq2 = fh2 = math.log(2 / 1e-4) - psih2
            fq10 = math.log(10 / 1e-4) - psih10
        elif c.get('isft', 0) == 2:
            r4 = 7.3 * restar(c) ** 0.25
            at, aq = 0.4 * (r4 * math.sqrt(0.71) - 5), 0.4 * (r4 * math.sqrt(0.60) - 5)
            fh, fq = gz1 - psih + at, gz1 - psih + aq
            fh2, fq2 = gz2 - psih2 + at, gz2 - psih2 + aq
            fq10 = gz10 - psih10 + aq
    ck_cd = coefficients(fm, fm10, fq10)
    if s['land'] and c.get('iz0t', 0) == 1:
        extra = KARMAN * 10 ** (-0.4 * z0 / 0.07) * math.sqrt(z0 * ust / viscosity(c))
        fh = fq = gz1 - psih + extra
        fh2 = fq2 = gz2 - psih2 + extra
    out = finish(c, s, fm, fm10, fh, fh2, fq, fq2, fq10, 0.1)
    out.update(ck_cd)
    out.update(regime=regime, psim=psim, psih=psih)
    if zol is not None:
        out['zol'] = zol
    return out


def rev_root(ri, z1, z0):
    """z/L whose bulk Richardson number (z/L) Fh / Fm^2 is ri, by bisection."""
    pm, ph = ((lk(psim_stable), lk(psih_stable)) if ri > 0 else
              (lk(psim_unstable), lk(psih_unstable)))
    l0 = math.log((z1 + z0) / z0)

    def res(z):
        za, zt = z0 * z / z1, z0 * z / z1 + z
        fm = l0 - (pm(zt) - pm(za))
        fh = l0 - (ph(zt) - ph(za))
        return z * fh / fm ** 2 - ri

    lo, hi = (0.0, 1000.0) if ri > 0 else (-1000.0, 0.0)
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if (res(mid) > 0) == (res(hi) > 0):
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def sfclayrev(c):
    """sfcmodel 3: z/L from the Richardson relation, corrections between z0 and z + z0."""
    s = layer(c)
    z0, z1, br = c['znt'], s['z1'], s['br']
    gz1, l2, l10 = math.log((z1 + z0) / z0), math.log((2 + z0) / z0), math.log((10 + z0) / z0)
    ust = c['ust']
    if br > 0:
        zol = rev_root(min(br, 250), z1, z0)
        pm, ph = lk(psim_stable), lk(psih_stable)
    else:
        zol = rev_root(max(br, -250), z1, z0) if ust >= 0.001 else br * gz1
        pm, ph = lk(psim_unstable), lk(psih_unstable)
    zt = lambda h: zol * h / z1
    psim = pm(zt(z1 + z0)) - pm(zt(z0))
    psih = ph(zt(z1 + z0)) - ph(zt(z0))
    psim10 = pm(zt(10 + z0)) - pm(zt(z0))
    psih10 = ph(zt(10 + z0)) - ph(zt(z0))
    psih2 = ph(zt(2 + z0)) - ph(zt(z0))
    psihl = ph(zol) - ph(zt(0.01))
    psihl2 = ph(zt(2)) - ph(zt(0.01))
    psihl10 = ph(zt(10)) - ph(zt(0.01))
    if br < 0:
        psih, psim = min(psih, 0.9 * gz1), min(psim, 0.9 * gz1)
        psih2, psim10, psih10 = min(psih2, 0.9 * l2), min(psim10, 0.9 * l10), min(psih10, 0.9 * l10)
    fm, fm10 = gz1 - psim, l10 - psim10
    if s['land']:
        fh, fh2 = gz1 - psih, l2 - psih2
        fq = math.log(KARMAN * ust * z1 / 2.4e-5 + z1 / 0.01) - psihl
        fq2 = math.log(KARMAN * ust * 2 / 2.4e-5 + 2 / 0.01) - psihl2
        fq10 = math.log(KARMAN * ust * 10 / 2.4e-5 + 10 / 0.01) - psihl10
    else:
        t0 = z0t_water(c)
        fq = fh = max(math.log((z1 + t0) / t0) - psih, 2)
        fq2 = fh2 = max(math.log((2 + t0) / t0) - psih2, 2)
        fq10 = max(math.log((10 + t0) / t0) - psih10, 2)
        pt = (lk(psih_stable) if zol > 0 else lk(psih_unstable)) if zol != 0 else (lambda z: 0.0)
        diff = lambda h, zr: pt(zt(h + zr)) - pt(zt(zr))
        if c.get('isft', 0) in (1, 2):
            zth = zqm = 1e-4
            if c['isft'] == 2:
                r4 = 7.3 * restar(c) ** 0.25
                zth = z0 / math.exp(0.4 * (r4 * math.sqrt(0.71) - 5))
                zqm = z0 / math.exp(0.4 * (r4 * math.sqrt(0.60) - 5))
            psih, psih10, psih2 = diff(z1, zth), diff(10, zth), diff(2, zth)
            fh = math.log((z1 + zth) / zth) - psih
            fh2 = math.log((2 + zth) / zth) - psih2
            if c['isft'] == 2:
                psih, psih10, psih2 = diff(z1, zqm), diff(10, zqm), diff(2, zqm)
            fq = math.log((z1 + zqm) / zqm) - psih
            fq2 = math.log((2 + zqm) / zqm) - psih2
            fq10 = math.log((10 + zqm) / zqm) - psih10
    ck_cd = coefficients(fm, fm10, fq10)
    if s['land'] and c.get('iz0t', 0) == 1:
        pt = (lk(psih_stable) if zol > 0 else lk(psih_unstable)) if zol != 0 else (lambda z: 0.0)
        diff = lambda h, zr: pt(zt(h + zr)) - pt(zt(zr))
        zth = z0 / math.exp(KARMAN * 10 ** (-0.4 * z0 / 0.07) * math.sqrt(z0 * ust / viscosity(c)))
        psih, psih2 = diff(z1, zth), diff(2, zth)
        fh = fq = math.log((z1 + zth) / zth) - psih
        fh2 = fq2 = math.log((2 + zth) / zth) - psih2
    out = finish(c, s, fm, fm10, fh, fh2, fq, fq2, fq10, 0.001)
    out.update(ck_cd)
    out.update(regime=1 if br > 0 else 4, psim=psim, psih=psih, zol=zol)
    return out


# The cases of the test, as changes to the fixture's default point.
CASES = [
    ('land, weakly stable, breeze', dict(tsk=299.5, u=8.0, v=2.0, mol=0.05)),
    ('land, stable, light wind', dict(tsk=298.0, u=3.0, mol=0.1, ust=0.2)),
    ('land, very stable', dict(tsk=280.0, u=2.0, mol=0.3, ust=0.1)),
    ('land, unstable, last fluxes', dict(tsk=303.0, u=3.0, v=-1.0, mol=-0.1, hfx=150.0, qfx=1e-4,
                                         qsfc=0.015)),
    ('land, unstable, coarse grid', dict(tsk=301.0, u=6.0, mol=-0.02, ust=0.4, dx2d=20000.0,
                                         znt=0.5)),
    ('water, unstable', dict(xland=2.0, znt=2e-4, tsk=302.0, u=4.0, mol=-0.05, ust=0.2)),
    ('water, stable', dict(xland=2.0, znt=1e-4, tsk=298.5, u=7.0, mol=0.02, ust=0.25, qv=0.02)),
    ('land, stable, tall roughness', dict(tsk=285.0, u=3.0, mol=0.2, znt=4.0)),
    ('land, unstable, tall roughness', dict(tsk=310.0, u=1.0, mol=-3.0, znt=1.5)),
]
# Thermal-roughness options: (isftcflx, iz0tlnd) and the point, unstable and stable.
OPTION_CASES = [
    ('water, unstable, isftcflx 1', dict(isft=1, xland=2.0, znt=2e-4, tsk=302.0, u=4.0, mol=-0.05,
                                         ust=0.2)),
    ('water, stable, isftcflx 1', dict(isft=1, xland=2.0, znt=1e-4, tsk=298.5, u=7.0, mol=0.02,
                                       ust=0.25, qv=0.02)),
    ('water, unstable, isftcflx 2', dict(isft=2, xland=2.0, znt=2e-4, tsk=302.0, u=4.0, mol=-0.05,
                                         ust=0.2)),
    ('water, strong wind, isftcflx 2', dict(isft=2, xland=2.0, znt=1e-3, tsk=300.5, u=25.0,
                                            mol=-0.01, ust=1.2)),
    ('land, unstable, iz0tlnd 1', dict(iz0t=1, tsk=303.0, u=3.0, v=-1.0, mol=-0.1, hfx=150.0,
                                       qfx=1e-4, qsfc=0.015)),
    ('land, stable, iz0tlnd 1', dict(iz0t=1, tsk=298.0, u=3.0, mol=0.1, ust=0.2)),
]
FIELDS = ['ust', 'hfx', 'qfx', 'u10', 't2', 'q2', 'psim', 'psih', 'zol', 'znt', 'chs2', 'cqs2',
          'ck', 'cd', 'br']


def main():
    for name, fn in (('sfcmodel 2', sfclay), ('sfcmodel 3', sfclayrev)):
        print('//', name)
        for label, ch in CASES + OPTION_CASES:
            c = dict(BASE, **ch)
            o = fn(c)
            vals = ', '.join('%.8g' % o.get(k, float('nan')) for k in FIELDS)
            print('  {%d, {%s}},  // %s' % (o['regime'], vals, label))
    print('// closed forms')
    for z in (0.03, 0.4, 2.5, 9.3, 14.0):
        print('  {%g, %.8g, %.8g},' % (z, psim_stable(z), psih_stable(z)))
    for z in (-0.03, -0.4, -2.5, -9.3, -14.0):
        print('  {%g, %.8g, %.8g},' % (z, psim_unstable(z), psih_unstable(z)))
    for n in (1, 7, 55, 300, 1000):
        z = -0.01 * n
        print('  {%d, %.8g, %.8g},' % (n, psim_u16(z), psih_u16(z)))


if __name__ == '__main__':
    main()
