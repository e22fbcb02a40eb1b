"""Independent NSSL conversions of single points (fixture of NsslConvertIce.RatesFromTheirFormulas
in test_nssl_wetgrowth.cpp: air density 1, 1 s step, the hail form with graupel density floor
170 and least graupel volume 1.4137176e-11 m3 (300 um), hail density floor 500), from the
conversion formulas:
- rimed cloud ice to graupel: rime density 300 (0.6 v_i 5e5 D_c / -Tc)^0.44 within [170, 900];
  the new graupel of density max(170, (rime + ice)/2); when riming beats deposition the excess
  converts with its share of the crystals, else (enough rime in a step, 2 q_min < q_iacw dt, and
  crystals of at least the seed mass, 1.6878762 m_i > v_min rho_min) half the riming on crystals
  of 1.6878762 m_i; graupel number at most q rho / (v_min rho_new), volume q rho / rho_new;
- wet graupel to hail: critical diameter D_w = (exp(-Tc / s) - 1) 0.01 m with
  s = 11000 rho q_c - 1300 rho q_i + 0.001; converted min(100, D / (2 D_w)) times all the graupel
  collects, when D / D_w > 0.1; number max(m / (pi/6 rho_g min(D_w, 1 cm)^3), m / (v_g rho_g));
- rimed snow to graupel (the two-moment form without hail, fixture of
  NsslSnowToGraupel.RatesFromTheirFormulas in test_nssl_late.cpp, snow of density 100): the same
  rime density from the snow speed, half the riming when riming beats deposition or (enough rime
  in a step, crystals with 4.519517 m_s above the seed mass) otherwise, on 4.519517 crystals
  each, graupel density max(170, (rime + snow)/2).
Standard library only, 8-byte. Run: python3 nssl_convert.py (prints the rows of the test)
"""
import math

VMIN, DMIN, HLMIN = 1.4137176e-11, 170.0, 500.0


def vol(d):
    return 0.5235988 * d ** 3


def ice_to_graupel(t, qiacw, qidpv, di, vi=0.5, dc=2e-5, qi=1e-5, ci=1e4, rhoi=900.0):
    pm = vol(di) * rhoi
    fast = qiacw > qidpv
    if not (fast or (2.0 * 1e-12 < qiacw and 1.6878762 * pm > VMIN * DMIN)):
        return dict(qhcni=0.0, cicnhi=0.0, chcni=0.0, vhcni=0.0)
    rd = min(900.0, max(170.0, 300.0 * (0.6 * vi * 5e5 * dc / (273.15 - t)) ** 0.44))
    d = max(DMIN, 0.5 * (rd + rhoi))
    if fast:
        q = qiacw - qidpv
        n = ci * q / qi
    else:
        q = 0.5 * qiacw
        n = q / (1.6878762 * pm)
    return dict(qhcni=q, cicnhi=n, chcni=min(n, q / (VMIN * d)), vhcni=q / d)


def snow_to_graupel(t, qsacw, qsdpv, ds, vs, dc=2e-5, rhos=100.0, dmin=DMIN):
    pm = vol(ds) * rhos
    if not (qsacw - qsdpv > 0.0 or (qsacw > 2.0 * 1e-12 and 4.519517 * pm > VMIN * DMIN)):
        return dict(qhcns=0.0, chcns=0.0, chcnsh=0.0, vhcns=0.0)
    rd = min(900.0, max(170.0, 300.0 * (0.6 * vs * 5e5 * dc / (273.15 - t)) ** 0.44))
    if rd < dmin:
        return dict(qhcns=0.0, chcns=0.0, chcnsh=0.0, vhcns=0.0)
    dg = max(dmin, 0.5 * (rd + rhos))
    q = 0.5 * qsacw
    n = q / (4.519517 * pm)
    return dict(qhcns=q, chcns=n, chcnsh=min(n, q / (VMIN * dg)), vhcns=q / dg)


def critical(t, qc, qi):
    s = qc * 11000.0 - 1300.0 * qi + 0.001
    return (math.exp(min(70.0, (273.15 - t) / s)) - 1.0) * 0.01


def graupel_to_hail(t, qc, qi, dia, dg=700.0, collected=1e-5 + 1e-7 + 1e-6 + 1e-7):
    dw = critical(t, qc, qi)
    if dia / dw <= 0.1:
        return dict(qhlcnh=0.0, chlcnh=0.0, vhlcnh=0.0)
    q = min(1.0, min(100.0, dia / (2.0 * dw)) * collected)
    dw1 = min(dw, 0.01)
    c = max(min(1e9, q / (math.pi * dg * dw1 ** 3 / 6.0)), q / (vol(dia) * dg))
    return dict(qhlcnh=q, chlcnh=c, vhlcnh=q / dg, vhlcnhl=q / max(dg, HLMIN))


def show(name, d):
    print("      // " + name)
    print("      " + ", ".join("{\"%s\", %.9e}" % kv for kv in d.items()))


if __name__ == "__main__":
    show("riming beats deposition, 250 um crystals at -10 C", ice_to_graupel(263.15, 2e-6, 1e-6, 2.5e-4))
    show("riming beats deposition, 250 um crystals at 1 m/s at -5 C", ice_to_graupel(268.15, 2e-6, 1e-6, 2.5e-4, vi=1.0))
    show("deposition wins, 250 um crystals", ice_to_graupel(263.15, 1e-6, 2e-6, 2.5e-4))
    seed = (VMIN * DMIN / (1.6878762 * 0.5235988 * 900.0)) ** (1.0 / 3.0)
    for f in (1.05, 0.95):
        d = seed * f ** (1.0 / 3.0)
        show("deposition wins, crystals of %.9e m (%.2f seed masses)" % (d, f), ice_to_graupel(263.15, 1e-6, 2e-6, d))
    show("deposition wins, riming 2.1e-12 in a step", ice_to_graupel(263.15, 2.1e-12, 2e-6, 2.5e-4))
    show("wet graupel of 5 mm at -10 C", graupel_to_hail(263.15, 1e-3, 1e-6, 5e-3))
    show("wet graupel of 6 cm at -2 C, little cloud water, much ice", graupel_to_hail(271.15, 5e-5, 2.3e-5, 6e-2))
    d = 0.105 * critical(263.15, 1e-3, 1e-6)
    show("wet graupel of %.9e m: 0.105 critical diameters" % d, graupel_to_hail(263.15, 1e-3, 1e-6, d))
    show("wet graupel of 5 mm at -10 C, much cloud water", graupel_to_hail(263.15, 3e-3, 1e-6, 5e-3))
    show("wet graupel of 2 cm at -10 C", graupel_to_hail(263.15, 1e-3, 1e-6, 2e-2))
    show("snow of 2 mm at 3 m/s riming 2e-6 at -10 C", snow_to_graupel(263.15, 2e-6, 0.0, 2e-3, 3.0))
    seed = (VMIN * DMIN / (4.519517 * 0.5235988 * 100.0)) ** (1.0 / 3.0)
    for f in (1.05, 0.95):
        d = seed * f ** (1.0 / 3.0)
        show("snow of %.9e m (%.2f seed masses) at 3 m/s, deposition wins" % (d, f),
             snow_to_graupel(263.15, 2e-6, 3e-6, d, 3.0))
    show("snow of 2 mm at 3 m/s riming 2.1e-12 in a step, deposition wins", snow_to_graupel(263.15, 2.1e-12, 3e-6, 2e-3, 3.0))
    for t, rd, dmin in ((272.15, 950.0, DMIN), (263.15, 180.0, 100.0)):
        vs = (rd / 300.0) ** (1.0 / 0.44) * (273.15 - t) / (0.6 * 5e5 * 2e-5)
        show("snow of 2 mm at %.9e m/s at %g K (rime density %g), graupel floor %g" % (vs, t, rd, dmin),
             snow_to_graupel(t, 2e-6, 0.0, 2e-3, vs, dmin=dmin))
