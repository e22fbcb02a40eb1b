#!/usr/bin/env python3
"""Expected values of the independent-value tests in tests/unit/test_slab_oml.cpp, in double
precision from the formulas of the slab land model (surface energy balance, explicit heat
diffusion in five soil layers with sub-steps) and of the ocean mixed layer (wind-driven
current turned by the Coriolis force, heat content, deepening by shear and cooling). Run it
to print the C++ tables."""
import math

ROVCP, SIGMA = 0.28541315, 5.67051e-8


def qsat(t, pk):
    e = 0.6112 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return 0.62197185 * e / (pk - e)


def slab(dt, gsw, glw, tsk, tslb, t1=298.0, qv1=0.01, p=1e5, flhc=20.0, flqc=0.01, thc=0.04,
         emiss=0.95):
    zs = [0.005, 0.02, 0.06, 0.14, 0.30]
    dzs = [0.01, 0.02, 0.06, 0.10, 0.22]
    tslb = list(tslb)
    ps = p / 1000
    th1 = t1 * (100 / (p / 1000)) ** ROVCP
    capg = thc * 5.9114e7
    t0 = tsk
    lv0 = 3134708.0 - 2320.0 * t0
    thg = t0 * (100 / ps) ** ROVCP
    rnet = gsw + emiss * (glw - SIGMA * t0 ** 4)
    hfx = flhc * (thg - th1)
    qfx = flqc * (qsat(t0, ps) - qv1)
    loss = hfx + lv0 * qfx
    ns = int(2.5e-6 / dzs[0] * dt / dzs[0]) + 1
    dsum = 0.0
    for s in range(1, ns + 1):
        if s > 1:
            tg = tslb[0]
            h = flhc * (tg / (p / 1e5) ** ROVCP - th1)
            q = flqc * (qsat(tg, ps) - qv1)
            loss = lv0 * q + h
            hfx += h
            qfx += q
        gm = rnet - loss
        for m in range(4):
            gn = -5e-7 * capg * (tslb[m + 1] - tslb[m]) / (zs[m + 1] - zs[m])
            d = -(gn - gm) / (capg * dzs[m])
            if m == 0:
                dsum += d / ns
            tslb[m] += dt * d / ns
            gm = gn
    return dict(hfx=hfx / ns, qfx=qfx / ns, tsk=t0 + dt * dsum, tslb=tslb, ns=ns)


def oml(steps, dt, u, v, ust, hfx, lh, gsw, glw, emiss, f=1e-4, t0=300.0, h0=50.0, gam=0.14):
    t, h, hu, hv, tb = t0, h0, 0.0, 0.0, t0 - 5
    for _ in range(steps):
        alp = max((t - 273.15) * 1e-5, 1e-6)
        n2 = alp * 9.81 * gam
        a1 = (t - (t0 - gam * (h - h0))) * h - 0.5 * gam * h * h
        q = (-hfx - lh + gsw + glw * emiss - emiss * SIGMA * t ** 4) / 4200000.0
        spd = max(math.hypot(u, v), 1e-10)
        uw = 0.5 * ust
        tx, ty = 0.001 * uw * uw * u / spd, 0.001 * uw * uw * v / spd
        hu = hu + dt * (f * hv + tx)
        hv = hv + dt * (-f * hu + ty)
        a2 = a1 + q * dt
        b = hu * hu + hv * hv
        c = -a2 / gam + math.sqrt(a2 * a2 / gam ** 2 + 2 * b / n2)
        h = max(h, math.sqrt(c) if c > 0 else 0.0)
        t = max(t0 - gam * (h - h0) + 0.5 * gam * h + a2 / h, tb) if t >= tb else t0
    return dict(tml=t, hml=h, huml=hu, hvml=hv)


SLAB = [  # dt, gsw, glw, tsk, tslb
    (20.0, 900.0, 350.0, 303.0, [300.0, 299.0, 298.0, 297.0, 296.0]),
    (20.0, 0.0, 250.0, 303.0, [310.0, 299.0, 298.0, 297.0, 296.0]),
    (60.0, 600.0, 350.0, 303.0, [300.0, 299.0, 298.0, 297.0, 296.0]),
]
OML = [  # steps, dt, u, v, ust, hfx, lh, gsw, glw, emiss
    (30, 600.0, 10.0, -4.0, 0.5, 20.0, 100.0, 500.0, 400.0, 0.98),
    (30, 600.0, 3.0, 6.0, 0.3, 30.0, 150.0, 0.0, 350.0, 0.98),
    (30, 600.0, 15.0, 0.0, 0.8, 0.0, 0.0, 0.0, 459.3, 0.98),
]


def main():
    for c in SLAB:
        o = slab(*c)
        print('  {%.9g, %.9g, %.9g, {%s}},  // ns = %d' % (
            o['hfx'], o['qfx'], o['tsk'], ', '.join('%.9g' % x for x in o['tslb']), o['ns']))
    for c in OML:
        o = oml(*c)
        print('  {%.10g, %.9g, %.9g, %.9g},' % (o['tml'], o['hml'], o['huml'], o['hvml']))


if __name__ == '__main__':
    main()
