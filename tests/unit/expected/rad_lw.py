"""Expected values of the longwave cases of tests/unit/test_rad_lw.cpp, from the band
formulas alone (double precision, Python standard library). Run: python3 rad_lw.py

1. An isothermal column at T0 (any gases, any clouds): every difference of Planck fluxes
   between levels vanishes, so the net downward flux at the top is -sum_b B_b(T0),
   whatever the transmittances.
2. Two grey cloud layers with no absorbing gas (no water vapour, ozone or CO2): every
   band's gas transmittance is 1 (the k-distribution weights of each band sum to 1; the
   tables' smallest amounts absorb below 1e-4), so the band fluxes are those of two grey
   layers with transmittances tc = 1 - f (1 - expmn(-1.66 tau)), summed over the bands."""

CB = [(-0.26844, -0.088994, 1.5676e-3, -2.9349e-6, 2.2233e-9),
      (37.315, -0.74758, 4.6151e-3, -6.3260e-6, 3.5647e-9),
      (37.187, -0.39085, -6.1072e-4, 1.4534e-5, -1.6863e-8),
      (-41.928, 1.0027, -8.5789e-3, 2.9199e-5, -2.5654e-8),
      (-49.163, 0.98457, -7.0968e-3, 2.0478e-5, -1.5514e-8),
      (-103.45, 1.8636, -1.1753e-2, 2.7864e-5, -1.1998e-8),
      (-6.9233, -0.15878, 3.9160e-3, -2.4496e-5, 4.9301e-8),
      (114.83, -2.2376, 1.6394e-2, -5.3672e-5, 6.6456e-8)]


def planck(c, t):
    return c[0] + c[1] * t + c[2] * t ** 2 + c[3] * t ** 3 + c[4] * t ** 4


def dplanck(c, t):
    return c[1] + 2 * c[2] * t + 3 * c[3] * t ** 2 + 4 * c[4] * t ** 3


def expmn(x):
    if x < -10.0:
        return 9.016036e-5
    return (1.0 - 0.2507213 * x + 0.0292732 * x * x - 0.0038278 * x ** 3) ** -4


def grey(t1, t2, ts, f1, tau1, f2, tau2):
    """Net downward flux at interfaces 1..3, downward flux at the surface, flux derivative
    with respect to Ts at interfaces 1..3."""
    c1 = 1.0 - f1 * (1.0 - expmn(-1.66 * tau1))
    c2 = 1.0 - f2 * (1.0 - expmn(-1.66 * tau2))
    flx, sd, df = [0.0, 0.0, 0.0], 0.0, [0.0, 0.0, 0.0]
    for c in CB:
        r1, r2, r3 = planck(c, t1), planck(c, t2), planck(c, ts)
        up = [-r1 + (r1 - r2) * c1 + (r2 - r3) * c1 * c2, -r2 + (r2 - r3) * c2, -r3]
        dn = [0.0, r1 * (1 - c1), r2 - r1 * c1 * c2 + (r1 - r2) * c2]
        db = dplanck(c, ts)
        for k in range(3):
            flx[k] += up[k] + dn[k]
        sd += dn[2]
        df[0] -= db * c1 * c2
        df[1] -= db * c2
        df[2] -= db
    return flx, sd, df


ISOTHERMAL = (200.0, 250.0, 300.0)
GREY = [(220.0, 260.0, 290.0, 0.5, 2.0, 1.0, 0.3),
        (280.0, 240.0, 300.0, 1.0, 0.7, 0.25, 4.0),
        (250.0, 270.0, 265.0, 0.0, 0.0, 0.0, 0.0)]

if __name__ == "__main__":
    print("// isothermal: T0, sum of the band Planck fluxes")
    for t in ISOTHERMAL:
        print("      {%.1ff, %.9g}," % (t, sum(planck(c, t) for c in CB)))
    print("// grey: t1, t2, ts, f1, tau1, f2, tau2, flx 1..3, surface down, dfdts 1..3")
    for g in GREY:
        flx, sd, df = grey(*g)
        print("      {{%s}, {%s}, %.9g, {%s}}," % (", ".join("%gf" % x for x in g),
              ", ".join("%.9g" % x for x in flx), sd, ", ".join("%.9g" % x for x in df)))
    # a 10 % change of one Planck coefficient: the smallest change of the isothermal sums
    worst = {}
    for b, c in enumerate(CB):
        for n in range(5):
            cc = list(c); cc[n] *= 1.1
            d = max(abs(planck(cc, t) - planck(c, t)) for t in ISOTHERMAL)
            worst["band %d c%d" % (b + 1, n + 1)] = d
    k = min(worst, key=worst.get)
    print("// smallest largest change of the isothermal sums, 10 %% of one coefficient: %s %.3g W m-2"
          % (k, worst[k]))
