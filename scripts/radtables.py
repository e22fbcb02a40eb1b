#!/usr/bin/env python3
"""Generates src/radiation/rad_tables_data.cpp, the absorption tables of the radiation, and
checks them against the values quoted for the scheme (fails when one is off by more than 2 %;
`-v` prints the agreement).

Longwave (water vapour bands 1, 2, 7; CO2 band 3; ozone band 5): band-mean transmittance of a
homogeneous path from the Malkmus random band model (Malkmus, J. Opt. Soc. Am. 57, 323, 1967),
its Lorentz and Doppler band means combined by the Rodgers-Williams rule (Rodgers and Williams,
Q. J. R. Meteorol. Soc. 100, 206, 1974). Each band is a set of sub-intervals with their own
mean absorption coefficient:
  - water vapour: the sub-intervals of the longwave scheme's k-distribution, weights fkw, mean
    coefficients ks xkw (ratio mw)^(j-1) with the temperature factor 1 + aw dT + bw dT^2;
  - CO2 15 um and ozone 9.6 um: the exponential band shape of the wide-band model (Edwards,
    Adv. Heat Transfer 12, 115, 1976), k(nu) = (S/omega) exp(-2 |nu - nu0| / omega), with
    CO2 band intensity 19.0 cm-1 / (g m-2) and omega = 12.7 sqrt(T / 100) cm-1 (Edwards'
    15 um band), ozone 9.6 um band intensity 3.7e2 cm-1 / (cm-atm) (Goody and Yung,
    Atmospheric Radiation, 1989) with omega = 15 sqrt(T / 100) cm-1, line spacing 3 cm-1,
    Lorentz half width 0.07 (p / 1013.25 hPa) (296 / T)^0.7 cm-1.
  Doppler width from the band centre and the molecular mass. T1 is stored as absorptance at
  250 K; T2, T3 are d tau / dT and (1/2) d2 tau / dT2 at 250 K (central differences over
  +-10 K), tau the transmittance.
  Fitted water-vapour constants (a least-squares fit, minimax-weighted, in this model):
  - line spacing H2O_D = 3.7687 cm-1, Lorentz half width H2O_GL = 0.035792 cm-1 (at
    1013.25 hPa; held at its 250 K value, the k-distribution's aw, bw carrying the whole
    temperature dependence), band-1 strength scale ks = 38.808 and spread ratio 0.41967:
    fitted together to the nine quoted band-1 absorptances (QUOTED_H2O: amount indices 1,
    16, 31 by pressure indices 1, 13, 26); agreement within 1.2 % at every one (largest
    -1.1 % at 6.2e-5 and +1.1 % at 9.7e-5, 0.00323, 0.9364; 0.3321 met to -0.8 %).
  - bands 2 and 7, which have no quoted values, keep H2O_D and H2O_GL of band 1; their
    strength scale and spread ratio (32.236, 0.50752; 66.438, 0.44767) are fitted to the
    band's own pressure-scaled k-distribution, 1 - sum fkw exp(-k_j w p / 500), at 300, 500
    and 800 hPa over the amounts where it absorbs 1-99 % (rms 0.012 and 0.010 in
    absorptance). The same fit for band 1 gives 29.8 and 0.482, whose table meets 0.3321 to
    within 2 %: the quoted values and the k-distribution agree at high pressure.
Cloud-overlap scaling (direct and diffuse): the scaled optical thickness tau' of a layer with
fraction ratio r makes a fully cloudy layer reflect as the partly cloudy one, R(tau') = r R(tau),
for a conservative cloud (single-scattering albedo 0.999999): the diffuse table with the
two-stream diffuse reflectance of Sagan and Pollack (J. Geophys. Res. 72, 469, 1967), the
direct table with the delta-Eddington reflectance of the beam (Joseph, Wiscombe and Weinman,
J. Atmos. Sci. 33, 2452, 1976) at cosz (at least MUMIN = 0.05 for the grazing node), bounded
below by (1 - exp(-tau)) times the diffuse-light factor: the part of the beam diffused inside
the cloud scales as diffuse light. Fitted constants (QUOTED_OVERLAP): GDIR = 0.9 and MUMIN to
the thin-cloud direct factors 0.442 (cosz 0) and 0.5 (cosz 1), GDIF = 0.945 to the diffuse
0.497 and 0.284, GTHK = 0.95269 to the thick-cloud grazing direct 0.302; agreement within
0.6 % at all five (0.442 -0.1 %, 0.5 +0.5 %, 0.302 0.0 %, 0.497 +0.3 %, 0.284 -0.1 %).
Solar CO2 bands: T(x, w) = T_h2o(w) T_co2(x), Malkmus transmittances of the water vapour
overlapping the CO2 solar bands and of CO2 itself (random overlap of the two gases); the
quoted first two rows (QUOTED_CO2SW) are met within 0.01 %.

Python standard library only; deterministic. Run: python3 scripts/radtables.py OUT.cpp [-v]
"""
import math
import sys

NP, NW_H2O, NW_CO2, NW_O3 = 26, 31, 24, 21
PNODES = [10.0 ** (-2.0 + 0.2 * i) for i in range(NP)]  # hPa
T0 = 250.0
DT = 10.0

# ---- Doppler line: W / gD as a function of x = S u / gD ------------------------------------
def _fd_direct(x):
    # integral over t of 1 - exp(-x exp(-t^2) / sqrt(pi)), gD the 1/e half width
    c = x / math.sqrt(math.pi)
    tmax = math.sqrt(max(math.log(max(c, 1.0)), 0.0)) + 6.0
    n = 400
    h = tmax / n
    s = 0.0
    for i in range(n + 1):
        t = i * h
        v = -math.expm1(-c * math.exp(-t * t))
        s += v * (0.5 if i in (0, n) else 1.0)
    return 2.0 * s * h

LX0, LX1, NLX = -8.0, 16.0, 481
_FD = [_fd_direct(10.0 ** (LX0 + (LX1 - LX0) * i / (NLX - 1))) for i in range(NLX)]

def fd(x):
    if x <= 10.0 ** LX0:
        return x
    q = (math.log10(x) - LX0) / (LX1 - LX0) * (NLX - 1)
    i = min(int(q), NLX - 2)
    f = q - i
    return math.exp((1.0 - f) * math.log(_FD[i]) + f * math.log(_FD[i + 1]))

# Band mean of Doppler lines with the Malkmus strength distribution, per unit weak absorption:
# G(X) = (1/X) int_0^inf exp(-s) fd(s X) ds / s, X = S_M u / gD.
def _gd_direct(X):
    n = 240
    a, b = -12.0, math.log(40.0)
    h = (b - a) / n
    s = 0.0
    for i in range(n + 1):
        ls = a + i * h
        sv = math.exp(ls)
        v = math.exp(-sv) * fd(sv * X)
        s += v * (0.5 if i in (0, n) else 1.0)
    return s * h / X

NGX = 241
_GD = [_gd_direct(10.0 ** (-6.0 + 18.0 * i / (NGX - 1))) for i in range(NGX)]

def gd(X):
    if X <= 1e-6:
        return 1.0
    q = (math.log10(X) + 6.0) / 18.0 * (NGX - 1)
    i = min(int(q), NGX - 2)
    f = q - i
    return math.exp((1.0 - f) * math.log(_GD[i]) + f * math.log(_GD[i + 1]))

def malkmus_voigt(k, u, gl, gdop, d):
    """Band-mean optical path W / delta of one sub-interval: mean coefficient k, amount u,
    Lorentz and Doppler widths gl, gdop, effective line spacing d (S_M = k d)."""
    ku = k * u
    if ku <= 0.0:
        return 0.0
    pib = 4.0 * math.pi * gl / d
    wl = 0.5 * pib * (math.sqrt(1.0 + 4.0 * ku / pib) - 1.0)
    wd = ku * gd(k * d * u / gdop)
    w2 = wl * wl + wd * wd - (wl * wd / ku) ** 2
    return math.sqrt(max(w2, 0.0))

def gdoppler(nu, mass, t):
    return nu * math.sqrt(2.0 * 1.380649e-23 * t / (mass * 1.66054e-27)) / 2.99792458e8

class Gas:
    def __init__(self, sub, nu, mass, gl0, d, tfac, width_t=True):
        self.sub, self.nu, self.mass, self.gl0, self.d, self.tfac = sub, nu, mass, gl0, d, tfac
        self.width_t = width_t  # Lorentz width follows the path temperature

    def trans(self, u, p, t):
        gl = self.gl0 * (p / 1013.25) * (296.0 / (t if self.width_t else T0)) ** 0.7
        gdop = gdoppler(self.nu, self.mass, t)
        s = 0.0
        for f, k in self.sub(t):
            s += f * math.exp(-malkmus_voigt(k * self.tfac(t), u, gl, gdop, self.d))
        return s

def kdist_h2o(fkw, xkw, mw, ks, ratio):
    def sub(t):
        return [(fkw[j], ks * xkw * (ratio * mw) ** j) for j in range(6)]
    return sub

def expband(strength, omega100, nu0, lo, hi, nsub=52):
    """Exponential band shape over [lo, hi] cm-1 in nsub equal sub-intervals."""
    def sub(t):
        om = omega100 * math.sqrt(t / 100.0)
        out = []
        h = (hi - lo) / nsub
        for i in range(nsub):
            nu = lo + (i + 0.5) * h
            out.append((1.0 / nsub, strength / om * math.exp(-2.0 * abs(nu - nu0) / om)))
        return out
    return sub

def tfac_kdist(aw, bw):
    return lambda t: 1.0 + aw * (t - T0) + bw * (t - T0) ** 2

one = lambda t: 1.0

# Water vapour, g cm-2. Line spacing and width fitted to the band-1 absorptances (QUOTED_H2O);
# strength scale and spread of band 1 from the same fit, of bands 2 and 7 from their own
# k-distributions at 300, 500 and 800 hPa (see the header).
H2O_D = 3.7687    # cm-1, effective line spacing
H2O_GL = 0.035792  # cm-1, Lorentz half width at 1013.25 hPa, 296 K
H2O_BANDS = (  # (fkw, xkw, mw, strength scale, spread ratio, band centre cm-1, aw, bw)
    ([0.2747, 0.2717, 0.2752, 0.1177, 0.0352, 0.0255], 29.55, 6.0, 38.808, 0.41967, 170.0,
     0.0021, -1.01e-5),
    ([0.1521, 0.3974, 0.1778, 0.1826, 0.0374, 0.0527], 0.4167, 6.0, 32.236, 0.50752, 440.0,
     0.014, 5.57e-5),
    ([0.074, 0.1636, 0.4174, 0.1783, 0.1101, 0.0566], 1.32, 6.0, 66.438, 0.44767, 1640.0,
     8.0e-4, -3.52e-6),
)
H2O = [Gas(kdist_h2o(f, xk, mw, ks, rt), nu, 18.015, H2O_GL, H2O_D, tfac_kdist(aw, bw), False)
       for f, xk, mw, ks, rt, nu, aw, bw in H2O_BANDS]
# CO2, cm-atm: 19.0 cm-1 / (g m-2) = 19.0 * 19.77 cm-1 / (cm-atm) over the 540-800 band.
CO2 = Gas(expband(19.0 * 19.77, 12.7, 667.0, 540.0, 800.0), 667.0, 44.01, 0.07, 3.0, one)
# Ozone, cm-atm, over the 980-1100 band.
O3 = Gas(expband(370.0, 15.0, 1043.0, 980.0, 1100.0, 40), 1043.0, 48.0, 0.07, 3.0, one)

def lw_triple(gas, w1, nw):
    t1, t2, t3 = [], [], []
    for j in range(nw):
        u = 10.0 ** (w1 + 0.3 * j)
        r1, r2, r3 = [], [], []
        for p in PNODES:
            tm = gas.trans(u, p, T0 - DT)
            tc = gas.trans(u, p, T0)
            tp = gas.trans(u, p, T0 + DT)
            r1.append(min(max(1.0 - tc, 0.0), 1.0))
            r2.append((tp - tm) / (2.0 * DT))
            r3.append((tp - 2.0 * tc + tm) / (2.0 * DT * DT))
        t1.append(r1)
        t2.append(r2)
        t3.append(r3)
    # absorptance non-decreasing in amount and pressure after rounding
    for j in range(nw):
        for i in range(NP):
            a = t1[j][i]
            if j > 0:
                a = max(a, t1[j - 1][i])
            if i > 0:
                a = max(a, t1[j][i - 1])
            t1[j][i] = a
    return t1, t2, t3

# ---- shortwave: overlap scaling --------------------------------------------------------------
def deledd(tau, ssc, g0, mu0):
    f = g0 * g0
    gp = g0 / (1.0 + g0)
    tp = tau * (1.0 - f * ssc)
    wp = ssc * (1.0 - f) / (1.0 - f * ssc)
    g1 = (7.0 - (3.0 * gp + 4.0) * wp) / 4.0
    g2 = (1.0 - (4.0 - 3.0 * gp) * wp) / 4.0
    lam = math.sqrt((g1 - g2) * (g1 + g2))
    a, b = 1.0 - mu0 * lam, 1.0 + mu0 * lam
    if abs(a * b) < 1e-8:
        mu0 += 0.001
        a, b = 1.0 - mu0 * lam, 1.0 + mu0 * lam
    td = math.exp(-tp / mu0)
    g3 = (2.0 - 3.0 * gp * mu0) / 4.0
    a2 = (g1 + g2) * g3 - g2
    e = math.exp(-lam * tp)
    e2 = e * e
    c = wp / ((lam + g1 + (lam - g1) * e2) * a * b)
    rr = c * ((a2 + g3 * lam) * a - (a2 - g3 * lam) * b * e2 - 2.0 * lam * (g3 - mu0 * a2) * td * e)
    return max(rr, 0.0)

def sagpol(tau, ssc, g0):
    lt = math.sqrt(3.0 * (1.0 - ssc) * (1.0 - g0 * ssc)) * tau
    e = math.exp(-lt)
    u = math.sqrt((1.0 - g0 * ssc) / (1.0 - ssc))
    d = (u + 1.0) ** 2 - (u - 1.0) ** 2 * e * e
    return (u + 1.0) * (u - 1.0) * (1.0 - e * e) / d

# Asymmetry factors and the cosine of a grazing beam, fitted to the quoted factors
# (QUOTED_OVERLAP): GDIR and MUMIN to the thin-cloud direct factors, GDIF to the diffuse
# factors, GTHK to the thick-cloud grazing factor.
SSC, GDIR, GDIF, GTHK, MUMIN = 0.999999, 0.9, 0.945, 0.95269, 0.05

def scale(refl, tau, r):
    if r <= 0.0:
        return 0.0
    if r >= 1.0:
        return 1.0
    target = r * refl(tau)
    lo, hi = 0.0, tau
    for _ in range(80):
        mid = 0.5 * (lo + hi)
        if refl(mid) < target:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi) / tau

def radtab004():
    taus = [0.125 * 2.0 ** n for n in range(9)]
    direct, diffuse = [], []
    for ir in range(11):
        r = 0.1 * ir
        for tau in taus:
            for ic in range(11):
                mu = max(0.1 * ic, MUMIN)
                # the beam diffused inside the cloud, a fraction 1 - exp(-tau), scales as
                # diffuse light: a lower bound of the direct-beam factor
                direct.append(max(scale(lambda t: deledd(t, SSC, GDIR, mu), tau, r),
                                  -math.expm1(-tau) * scale(lambda t: sagpol(t, SSC, GTHK),
                                                            tau, r)))
    for ir in range(11):
        r = 0.1 * ir
        for tau in taus:
            diffuse.append(scale(lambda t: sagpol(t, SSC, GDIF), tau, r))
    return direct + diffuse

# ---- shortwave: CO2 bands with water-vapour overlap -----------------------------------------
def malkmus(k, beta, u):
    return math.exp(-0.5 * beta * (math.sqrt(1.0 + 4.0 * k * u / beta) - 1.0))

H2O_SW = (125.0, 0.0125)  # g-1 cm2, fine-structure parameter: water vapour in the CO2 bands
CO2_SW = (0.03, 0.004)    # (cm-atm)-1, fine-structure parameter: CO2 solar bands

def radtab005():
    rows = []
    for j in range(19):
        w = 10.0 ** (-4.0 + 0.3 * j)
        tw = malkmus(H2O_SW[0], H2O_SW[1], w)
        rows.append([tw * malkmus(CO2_SW[0], CO2_SW[1], 10.0 ** (-3.0 + 0.3 * i))
                     for i in range(22)])
    return rows

# ---- output ---------------------------------------------------------------------------------
def fmt(v):
    s = "%.6g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"

def emit(out, values, per=8, indent="    "):
    for i in range(0, len(values), per):
        out.append(indent + ", ".join(fmt(v) for v in values[i:i + per]) + ",")

def flat(t):
    return [v for row in t for v in row]

# ---- values the tables must hold --------------------------------------------------------------
# Band-1 water-vapour absorptance: (amount index, pressure index) 1-based, value.
QUOTED_H2O = [((1, 1), 6.2e-5), ((1, 13), 7.5e-5), ((1, 26), 9.7e-5),
              ((16, 1), 0.00323), ((16, 13), 0.0256), ((16, 26), 0.3321),
              ((31, 1), 0.2373), ((31, 13), 0.9364), ((31, 26), 1.0)]
# Overlap factors at ratio 0.5: (direct?, tau index, cosz index) 1-based, value.
QUOTED_OVERLAP = [((True, 1, 1), 0.442), ((True, 1, 11), 0.5), ((True, 9, 1), 0.302),
                  ((False, 1, 0), 0.497), ((False, 9, 0), 0.284)]
# Solar CO2 table: (w row, x column) 1-based, value.
QUOTED_CO2SW = [((1, 1), 0.9923), ((1, 2), 0.9922), ((1, 3), 0.9921), ((1, 4), 0.992),
                ((2, 1), 0.9876), ((2, 2), 0.9876), ((2, 3), 0.9875)]
RTOL = 0.02

def stored(v):
    return float(fmt(v)[:-1])

def check(h2o1, t004, t005):
    """Relative deviations of the stored values from the quoted ones; fails beyond RTOL."""
    rows, bad = [], []
    def one(name, have, want):
        dev = (have - want) / want
        rows.append("%-26s %-10.6g %-10.6g %+.4f" % (name, have, want, dev))
        if abs(dev) > RTOL:
            bad.append(name)
    for (j, i), want in QUOTED_H2O:
        one("h2o band 1 w%d p%d" % (j, i), stored(h2o1[j - 1][i - 1]), want)
    for (direct, it, ic), want in QUOTED_OVERLAP:
        if direct:
            have = t004[(5 * 9 + it - 1) * 11 + ic - 1]
        else:
            have = t004[11 * 9 * 11 + 5 * 9 + it - 1]
        one("%s r0.5 tau%d cosz%d" % ("direct" if direct else "diffuse", it, ic), stored(have), want)
    for (j, i), want in QUOTED_CO2SW:
        one("solar co2 w%d x%d" % (j, i), stored(t005[j - 1][i - 1]), want)
    for ir, want in ((0, 0.0), (10, 1.0)):
        ends = [stored(t004[(ir * 9 + it) * 11 + ic]) for it in range(9) for ic in range(11)]
        ends += [stored(t004[11 * 99 + ir * 9 + it]) for it in range(9)]
        if any(v != want for v in ends):
            bad.append("overlap factor not %g at ratio %g" % (want, 0.1 * ir))
    if stored(h2o1[30][25]) != 1.0:
        bad.append("band-1 absorptance at the largest amount and pressure not 1")
    return rows, bad

def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "src/radiation/rad_tables_data.cpp"
    h2o = [lw_triple(gas, -8.0, NW_H2O) for gas in H2O]
    t004, t005 = radtab004(), radtab005()
    rows, bad = check(h2o[0][0], t004, t005)
    if "-v" in sys.argv[2:]:
        print("\n".join(rows))
    if bad:
        sys.exit("radtables.py: quoted values not met: " + ", ".join(bad) + "\n" + "\n".join(rows))
    out = ["// Generated by scripts/radtables.py (Malkmus random band model with Voigt lines,",
           "// overlap scaling by reflectance matching, solar CO2 bands); do not edit by hand.",
           '#include "radiation/rad_tables.hpp"', "", "namespace ko5 {", ""]
    out.append("const float radtab001_data[3][3][rad_nw_h2o][rad_npres] = {")
    for triple in h2o:
        out.append("  {")
        for t in triple:
            out.append("   {")
            emit(out, flat(t))
            out.append("   },")
        out.append("  },")
    out.append("};")
    for name, gas, w1, nw, dim in (("radtab002_data", CO2, -4.0, NW_CO2, "rad_nw_co2"),
                                   ("radtab003_data", O3, -6.0, NW_O3, "rad_nw_o3")):
        out.append("const float %s[3][%s][rad_npres] = {" % (name, dim))
        for t in lw_triple(gas, w1, nw):
            out.append("  {")
            emit(out, flat(t))
            out.append("  },")
        out.append("};")
    out.append("const float radtab004[rad_ndir + rad_ndif] = {")
    emit(out, t004, 11)
    out.append("};")
    out.append("const float radtab005[19][22] = {")
    emit(out, flat(t005), 11)
    out.append("};")
    out += ["", "}  // namespace ko5", ""]
    with open(path, "w") as fh:
        fh.write("\n".join(out))

if __name__ == "__main__":
    main()
