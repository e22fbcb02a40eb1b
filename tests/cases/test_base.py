"""The base state end to end: soundings, wind profiles, the printed tables, the parcel block,
the sounding file and the stops, on small grids (6 x 6 columns, 40 levels of 500 m)."""
import math
import unittest

import ko5case as kc

G, RD, CP, P00 = 9.81, 287.04, 1005.7, 1.0e5
ROVCP, CPDRD, REPS, EPS = 0.28541315, 3.5036929, 1.6077898, 0.62197185
CGS = (1.875, -1.25, 0.375)  # extrapolation from levels 1..3 to the ground, uniform grid
DZ, NZ = 500.0, 40
NAN, INF = float("nan"), float("inf")
RULE = "    " + "-" * 69


def namelist(np=1, **keys):
    base = dict(nx=6, ny=6, nz=NZ, dz=DZ, timax=0.0, iwnd=0)
    base.update(keys)
    text = kc.set_keys(kc.base_namelist(), **base)
    if np == 4:
        text = kc.set_keys(text, nodex=2, nodey=2)
    return text


def heights(nz=NZ, dz=DZ):
    """zh of levels 0..nz+1: the ghost levels lie on the ground and on the top."""
    return [0.0] + [(k - 0.5) * dz for k in range(1, nz + 1)] + [nz * dz]


def rslf(p, t):
    es = 611.2 * math.exp(17.67 * (t - 273.15) / (t - 29.65))
    return EPS * es / (p - es)


def block(r):
    """rank 0's lines from "Inside BASE" to "Leaving BASE"."""
    i = r.lines.index("Inside BASE")
    j = r.lines.index("Leaving BASE", i)
    return r.lines[i:j + 1]


def table(lines, header, ncol):
    """Rows of the table under a header line: {k: [values]}."""
    i = next(n for n, l in enumerate(lines) if l.startswith(header))
    assert lines[i + 1] == RULE, lines[i + 1]
    rows = {}
    for l in lines[i + 2:]:
        f = l.split()
        if len(f) != ncol:
            break
        rows[int(f[0])] = [float(x) for x in f[1:]]
    return rows


MASS = "       k    prs0 (Pa)"
TEMP = "       k    th0 (K)"
MOIST = "       k  theta-e (K)"
WIND = "       k     u0 (m/s)"


def stable_layer(z, zb, thb, pib, bvf2):
    if abs(bvf2) < 1.0e-6:
        return thb, pib - G * (z - zb) / (thb * CP)
    x = bvf2 * (z - zb) / G
    return thb * math.exp(x), pib + G * G / (bvf2 * CP * thb) * (math.exp(-x) - 1)


# ---------------------------------------------------------------- soundings
# Each returns, for levels 1..nz, the lists th, pi, qv (qv zero for dry soundings).

def snd_neutral(z):
    th = [300.0] * len(z)
    return th, [1 - G * zz / (CP * 300) for zz in z], [0.0] * len(z)


def snd_isothermal(z):
    pi = [math.exp(-zz / 7314.984375) ** ROVCP for zz in z]
    return [250 / p for p in pi], pi, [0.0] * len(z)


def snd_lapse(z):
    x = [(300 - 0.0065 * zz) / 300 for zz in z]
    return [300 * xx ** -0.50067687 for xx in x], [xx ** (5.2579107 * ROVCP) for xx in x], \
        [0.0] * len(z)


def snd_theta_gradient(z):
    th = [300 + 0.0035 * zz for zz in z]
    return th, [1 - G / (CP * 0.0035) * math.log(t / 300) for t in th], [0.0] * len(z)


def snd_stable_40km(z):
    # below 40 km every level of this grid; theta and pi of one layer
    out = [stable_layer(zz, 0.0, 288.0, 1.0, 1.0e-4) for zz in z]
    return [o[0] for o in out], [o[1] for o in out], [0.0] * len(z)


def snd_three_layers(z):
    # continuous in theta and pi across 2 and 3 km
    th2, pi2 = stable_layer(2000, 0, 288, 1, 1.0e-4)
    th3, pi3 = stable_layer(3000, 2000, th2, pi2, 4.0e-4)
    out = []
    for zz in z:
        if zz < 2000:
            out.append(stable_layer(zz, 0, 288, 1, 1.0e-4))
        elif zz < 3000:
            out.append(stable_layer(zz, 2000, th2, pi2, 4.0e-4))
        else:
            out.append(stable_layer(zz, 3000, th3, pi3, 1.0e-4))
    return [o[0] for o in out], [o[1] for o in out], [0.0] * len(z)


def snd_neutral_under_stable(z):
    th = [300.0 if zz <= 960 else 300 + 0.01 * (zz - 960) for zz in z]
    pi = [1 - G * zz / (300 * CP) if zz <= 960 else
          0.96878594 - G / (CP * 0.01) * math.log(t / 300) for zz, t in zip(z, th)]
    return th, pi, [0.0] * len(z)


def snd_layered(z, zall, neutral_base):
    th, pi = 300.0, 1.0
    ths, pis = [], []
    for k in range(1, len(zall) - 1):
        zz, dz = zall[k], zall[k] - zall[k - 1]
        if neutral_base:
            rate = 0.0 if zz <= 1000 else (0.001 if zz < 10000 else 0.01)
        else:
            rate = 0.001 if zz < 10000 else 0.01
        thn = th + rate * dz
        pi = pi - G * dz / (0.5 * CP * (th + thn))
        th = thn
        ths.append(th)
        pis.append(pi)
    return ths, pis, [0.0] * len(z)


def snd_supercell(z, linear, moist=True):
    qs0 = rslf(1.0e5, 300.0)
    thv_sfc = 300 * (1 + REPS * qs0) / (1 + qs0)
    th, rh = [], []
    for zz in z:
        if zz < 12000:
            th.append(300 + 33 * (zz / 12000 if linear else (zz / 12000) ** 1.25))
            rh.append(1 - 0.75 * (zz / 12000) ** 0.5 if moist else 0.0)
        else:
            th.append(333 * math.exp((zz - 12000) * 4.805123e-5))
            rh.append(0.25 if moist else 0.0)
    qv = [0.0] * len(z)
    for _ in range(20):
        thv = [t * (1 + REPS * q) / (1 + q) for t, q in zip(th, qv)]
        pi = [1 - G * z[0] / (0.5 * CP * (thv_sfc + thv[0]))]
        for k in range(1, len(z)):
            pi.append(pi[-1] - G * (z[k] - z[k - 1]) / (0.5 * CP * (thv[k] + thv[k - 1])))
        qv = [min(r * rslf(P00 * p ** CPDRD, t * p), 0.015) for r, p, t in zip(rh, pi, th)]
    return th, pi, qv


def snd_table(z, rows):
    th = [r[0] for r in rows]
    qv = [r[1] for r in rows]
    thv = [t * (1 + REPS * q) / (1 + q) for t, q in zip(th, qv)]
    thv_sfc = sum(c * t for c, t in zip(CGS, thv[:3]))
    pi = [1 - G * z[0] / (0.5 * CP * (thv_sfc + thv[0]))]
    for k in range(1, len(z)):
        pi.append(pi[-1] - G * (z[k] - z[k - 1]) / (0.5 * CP * (thv[k] + thv[k - 1])))
    return th, pi, qv


# rows 1..77 of the two tabulated soundings, as far as the tests read them
TABLE90 = [(300.249, 0.0149978), (300.249, 0.0149978), (300.25, 0.0149978), (300.25, 0.0149977),
           (300.252, 0.0149976), (300.253, 0.0149974), (300.255, 0.0149971),
           (300.257, 0.0149969), (300.26, 0.0149965), (300.264, 0.0149959)]
TABLE91 = [(300.681, 0.014227), (300.682, 0.014227), (300.683, 0.0142248), (300.684, 0.0142222),
           (300.686, 0.0142191), (300.687, 0.0142154), (300.689, 0.0142112),
           (300.69, 0.0142063), (300.693, 0.0141996), (300.697, 0.0141893)]


class Tables(unittest.TestCase):
    ROWS = (1, 2, 3, 10, 25, 40)

    def check_rows(self, r, th, pi, qv, rows, moist_run):
        b = block(r)
        mass, temp = table(b, MASS, 4), table(b, TEMP, 6)
        for k in rows:
            with self.subTest(k=k):
                t, p, q = th[k - 1], pi[k - 1], qv[k - 1] if moist_run else 0.0
                prs = P00 * p ** CPDRD
                rho = prs / (RD * t * p * (1 + REPS * q))
                thv = t * (1 + REPS * q) / (1 + q)
                got_prs, got_pi, got_rho = mass[k]
                self.assertAlmostEqual(got_prs, prs, delta=2e-6 * prs + 0.011)
                self.assertAlmostEqual(got_pi, p, delta=1.5e-6)
                self.assertAlmostEqual(got_rho, rho, delta=2e-6 * rho + 1e-7)
                got_th, got_thv, got_t0, lapse, n2 = temp[k]
                self.assertAlmostEqual(got_th, t, delta=1e-6 * t + 6e-4)
                self.assertAlmostEqual(got_thv, thv, delta=1e-6 * t + 6e-4)
                self.assertAlmostEqual(got_t0, t * p, delta=1e-6 * t + 6e-4)
                if k > 1:
                    tm, pm, qm = th[k - 2], pi[k - 2], qv[k - 2] if moist_run else 0.0
                    thvm = tm * (1 + REPS * qm) / (1 + qm)
                    self.assertAlmostEqual(lapse, -(t * p - tm * pm) * 1000 / DZ, delta=2e-3)
                    self.assertAlmostEqual(n2, G * 1e4 * math.log(thv / thvm) / DZ, delta=2e-3)

    def test_analytic_soundings(self):
        z = heights()[1:NZ + 1]
        zall = heights()
        cases = [
            (1, 1, snd_neutral(z)),
            (2, 0, snd_isothermal(z)),
            (3, 0, snd_lapse(z)),
            (5, 1, snd_supercell(z, False)),
            (5, 0, snd_supercell(z, False, moist=False)),
            (8, 0, snd_theta_gradient(z)),
            (9, 1, snd_stable_40km(z)),
            (12, 1, snd_neutral_under_stable(z)),
            (13, 1, snd_three_layers(z)),
            (20, 1, snd_supercell(z, True)),
            (98, 1, snd_layered(z, zall, True)),
            (99, 1, snd_layered(z, zall, False)),
        ]
        for isnd, imoist, (th, pi, qv) in cases:
            with self.subTest(isnd=isnd, imoist=imoist):
                r = kc.run("isnd-%d-%d" % (isnd, imoist), 1, namelist(isnd=isnd, imoist=imoist))
                self.assertEqual(r.rc, 0, r)
                self.check_rows(r, th, pi, qv, self.ROWS, imoist == 1)
                moist = table(block(r), MOIST, 6)
                for k in self.ROWS:
                    self.assertAlmostEqual(moist[k][2], qv[k - 1] if imoist else 0.0, delta=2e-6)
                # the parcel block only in moist runs
                self.assertEqual("    for mixed-layer parcel:" in r.lines, imoist == 1)

    def test_tabulated_soundings(self):
        dz = 250.0
        z = heights(77, dz)[1:78]
        for isnd, rows in ((90, TABLE90), (91, TABLE91)):
            with self.subTest(isnd=isnd):
                r = kc.run("isnd-%d" % isnd, 1, namelist(isnd=isnd, nz=77, dz=dz))
                self.assertEqual(r.rc, 0, r)
                th, pi, qv = snd_table(z[:len(rows)], rows)
                b = block(r)
                mass, temp = table(b, MASS, 4), table(b, TEMP, 6)
                moist = table(b, MOIST, 6)
                for k in (1, 2, 5, 10):
                    self.assertAlmostEqual(temp[k][0], th[k - 1], delta=6e-4)
                    self.assertAlmostEqual(mass[k][1], pi[k - 1], delta=1.5e-6)
                    self.assertAlmostEqual(moist[k][2], qv[k - 1], delta=1e-6)
                    rh = qv[k - 1] / rslf(P00 * pi[k - 1] ** CPDRD, th[k - 1] * pi[k - 1])
                    self.assertAlmostEqual(moist[k][1], rh, delta=2e-6 * rh + 2e-6)
                self.assertEqual(len(mass), 77)

    def check_hydrostatic(self, b, top):
        """pi0 falls by g dz / (cp/2 (thv(k) + thv(k-1))) between printed levels."""
        mass, temp = table(b, MASS, 4), table(b, TEMP, 6)
        for k in range(2, top + 1):
            want = mass[k - 1][1] - G * DZ / (0.5 * CP * (temp[k][1] + temp[k - 1][1]))
            self.assertAlmostEqual(mass[k][1], want, delta=4e-7, msg="k=%d" % k)

    def test_saturated_soundings(self):
        for isnd in (4, 10, 11):
            with self.subTest(isnd=isnd):
                r = kc.run("isnd-%d" % isnd, 1, namelist(isnd=isnd))
                self.assertEqual(r.rc, 0, r)
                b = block(r)
                mass, temp, moist = table(b, MASS, 4), table(b, TEMP, 6), table(b, MOIST, 6)
                if isnd != 4:
                    self.check_hydrostatic(b, NZ if isnd == 10 else 30)
                for k in range(2, NZ + 1):
                    prs, t0 = mass[k][0], temp[k][2]
                    qv, qc = moist[k][2], moist[k][3]
                    self.assertEqual(moist[k][1], 1.0)
                    self.assertAlmostEqual(qv, rslf(prs, t0), delta=2e-6, msg="k=%d" % k)
                    if isnd == 4:
                        self.assertAlmostEqual(qv + qc, 0.02, delta=1.5e-6)
                        cpm = CP + 4190 * 0.02
                        the = t0 * (P00 / (prs / (1 + REPS * qv))) ** (RD / cpm) * \
                            math.exp((3134708 - 2320 * t0) * qv / (cpm * t0))
                        self.assertAlmostEqual(the, 320.0, delta=0.02, msg="k=%d" % k)
                    if isnd == 10:
                        self.assertEqual(qc, 0.005)
                    if isnd == 11:
                        z = (k - 0.5) * DZ
                        if z <= 15000:
                            the = t0 * (P00 / prs) ** (0.2854 * (1 - 0.28 * qv)) * \
                                math.exp((3376 / t0 - 2.54) * qv * (1 + 0.81 * qv))
                            the_sfc = next(l for l in b if l.startswith("  the_sfc,qt_sfc = "))
                            self.assertAlmostEqual(the, float(the_sfc.split()[2]), delta=0.02)
                        elif z - DZ > 15000:
                            self.assertAlmostEqual(temp[k][4], 4.0, delta=2e-3)  # N^2 1e-4
                if isnd == 4:
                    self.assertIn("  Saturated, neutrally-stable sounding", b)
                    self.assertIn("    thec,qt= 320.0 0.02", b)
                psurf = next(l for l in b if l.startswith("  psurf,tsurf  = ")).split()
                self.assertEqual(float(psurf[2]), 101510.0 if isnd == 11 else 100000.0)


class Winds(unittest.TestCase):
    def test_wind_profiles(self):
        z = heights()
        c90 = -4.371139e-8

        def wk(zz):
            return (7 - 7 * math.cos(zz / 2000 * 90 * 0.017453292) if zz <= 2000 else
                    (zz - 2000) * 24 / 4000 + 7 if zz <= 6000 else 31,
                    7 * math.sin(zz / 2000 * 90 * 0.017453292) if zz <= 2000 else 7)

        def b5(zz):
            return 0.7853982 * (1 + math.cos(3.1415927 * (zz - 4000) / 2000))

        def interp94(zz):
            hz = [0, 100, 560, 1600, 2700, 4000, 5400, 7100, 9100, 11800, 20000]
            uu = [7, 7, 7, 9, 11, 12, 15, 23, 30, 40, 40]
            vv = [14, 14, 13, 10, 13, 15, 17, 21, 26, 20, 20]
            n = max(i for i in range(10) if hz[i] < zz)
            w = (zz - hz[n]) / (hz[n + 1] - hz[n])
            return uu[n] + (uu[n + 1] - uu[n]) * w, vv[n] + (vv[n + 1] - vv[n]) * w

        def f99(zz):
            return 0.028995005 * zz * math.exp(-8 * zz / 6000)

        def p99(zz):
            v = f99(zz)
            sg = -1 if zz < 750 else (0 if zz == 750 else 1)
            return sg * math.sqrt(max(64 - v * v, 0)), v

        profiles = {
            0: lambda zz, k: (0.0, 0.0),
            1: lambda zz, k: (10 * zz / 2500 if 0 < zz < 2500 else 10.0, 0.0),
            2: lambda zz, k: wk(zz),
            3: lambda zz, k: (zz * 65.46479 / 7500 - 12.732395 if zz <= 7500 else 52.732395,
                              12.732395),
            4: lambda zz, k: (35 * math.tanh(zz / 3000), 0.0),
            5: lambda zz, k: (15.0 if zz < 4000 else 15 * math.sin(b5(zz)) if zz < 6000 else 0.0,
                              0.0 if zz < 4000 else 15 * math.cos(b5(zz)) if zz < 6000 else 15.0),
            6: lambda zz, k: (10.0, 0.0),
            94: lambda zz, k: interp94(zz),
            95: lambda zz, k: (0.01 * zz, -0.01 * zz * c90),
            96: lambda zz, k: (30 * math.tanh(0.5 * (z[k - 1] + zz) / 8000) + 5,
                               20 - 30 * math.tanh(0.5 * (z[k - 1] + zz) / 8000) * c90),
            97: lambda zz, k: ((10 * math.sin(3.926991 * (zz - 1500) / 2500),
                                10 * math.cos(3.926991 * (zz - 1500) / 2500)) if zz < 2500
                               else (10.0, 0.0)),
            98: lambda zz, k: (p99(zz)[0] + 7, p99(zz)[1] + 4.68),
            99: lambda zz, k: p99(zz),
        }
        for iwnd, prof in sorted(profiles.items()):
            with self.subTest(iwnd=iwnd):
                r = kc.run("iwnd-%d" % iwnd, 1, namelist(isnd=1, iwnd=iwnd, imoist=0))
                self.assertEqual(r.rc, 0, r)
                wind = table(block(r), WIND, 3)
                self.assertEqual(sorted(wind), list(range(1, NZ + 1)))
                for k in (1, 2, 3, 4, 5, 8, 12, 13, 20, 40):
                    u, v = prof(z[k], k)
                    self.assertAlmostEqual(wind[k][0], u, delta=2e-4, msg="k=%d" % k)
                    self.assertAlmostEqual(wind[k][1], v, delta=2e-4, msg="k=%d" % k)

    def test_tabulated_winds_and_translation(self):
        cases = [
            ("iwnd10", dict(iwnd=10, nz=77, dz=250.0), {1: (-1.3299, 3.98492), 16: (6.91191, 15.1339),
                                                      17: (7.1948, 15.0), 77: (34.2279, 15.0)}),
            ("iwnd11", dict(iwnd=11, nz=77, dz=250.0), {1: (-0.601, 6.41498), 24: (10.0740, 15.3220),
                                                      25: (10.4912, 15.0), 40: (20.0883, 15.0)}),
            ("moving", dict(iwnd=6, imove=1, umove=5.0, vmove=-3.0), {1: (5.0, 3.0), 40: (5.0, 3.0)}),
            ("moving-ignored", dict(iwnd=6, imove=0, umove=5.0, vmove=-3.0),
             {1: (10.0, 0.0), 40: (10.0, 0.0)}),
        ]
        for name, keys, rows in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    r = kc.run("%s-%d" % (name, np), np, namelist(np, isnd=1, imoist=0, **keys))
                    self.assertEqual(r.rc, 0, r)
                    wind = table(block(r), WIND, 3)
                    for k, (u, v) in rows.items():
                        self.assertAlmostEqual(wind[k][0], u, delta=1.5e-4)
                        self.assertAlmostEqual(wind[k][1], v, delta=1.5e-4)


def sounding_text(levels, sfc=(1000.0, 300.0, 0.0)):
    out = ["%.1f %.3f %.3f" % sfc]
    out += ["%.1f %.4f %.4f %.4f %.4f" % lv for lv in levels]
    return "\n".join(out) + "\n"


class SoundingFile(unittest.TestCase):
    def test_constant_theta_reproduces_the_neutral_sounding(self):
        snd = sounding_text([(250.0 * k, 300.0, 0.0, 0.0, 0.0) for k in range(1, 101)])
        r1 = kc.run("neutral", 1, namelist(isnd=1, imoist=0))
        r7 = kc.run("file-neutral", 1, namelist(isnd=7, imoist=0), files={"input_sounding": snd})
        self.assertEqual(r1.rc, 0, r1)
        self.assertEqual(r7.rc, 0, r7)
        b1, b7 = block(r1), block(r7)
        self.assertIn("  Found  101  levels (including surface)", b7)
        for header, ncol, tol in ((MASS, 4, (0.051, 6.1e-7, 6.1e-7)),
                                  (TEMP, 6, (1e-9, 1e-9, 2.1e-4, 2.1e-3, 2.1e-3))):
            t1, t7 = table(b1, header, ncol), table(b7, header, ncol)
            self.assertEqual(sorted(t1), sorted(t7))
            for k in t1:
                for a, b, d in zip(t1[k], t7[k], tol):
                    self.assertAlmostEqual(a, b, delta=d, msg="%s k=%d" % (header, k))
        # the same surface values
        for label in ("  psurf,tsurf  = ", "  qsurf,thsurf = "):
            self.assertEqual([l for l in b1 if l.startswith(label)],
                             [l for l in b7 if l.startswith(label)])

    def test_moist_file_is_interpolated_to_the_levels(self):
        # theta and winds linear in height; the top line a little above the grid
        levels = [(z, 300 + 0.004 * z, max(14 - 0.001 * z, 0.0), 0.002 * z, -0.001 * z)
                  for z in (400.0, 1000.0, 3000.0, 7000.0, 12000.0, 16000.0, 19750.0)]
        levels[2] = (3000.0, 312.0, 0.0, 6.0, -3.0)  # vapour missing at one level
        r = kc.run("file-moist", 1, namelist(isnd=7, imoist=1),
                   files={"input_sounding": sounding_text(levels, (1000.0, 300.0, 14.0))})
        self.assertEqual(r.rc, 0, r)
        b = block(r)
        self.assertIn("  Qv is too small.  Setting rh to 1%.  k,zsnd= 4 3000.0", b)
        self.assertIn(" p_sfc, th_sfc, qv_sfc =  1000.0 300.0 14.0", b)
        temp, wind = table(b, TEMP, 6), table(b, WIND, 3)
        # the surface wind is extrapolated from the three lowest lines
        zs = [0.0] + [lv[0] for lv in levels]
        us = [1.75 * levels[0][3] - levels[1][3] + 0.25 * levels[2][3]] + [lv[3] for lv in levels]
        vs = [1.75 * levels[0][4] - levels[1][4] + 0.25 * levels[2][4]] + [lv[4] for lv in levels]

        def interp(f, z):
            n = next(n for n in range(1, len(zs)) if zs[n] >= z)
            return f[n - 1] + (f[n] - f[n - 1]) * (z - zs[n - 1]) / (zs[n] - zs[n - 1])

        for k in (1, 2, 10, 25, 40):
            z = (k - 0.5) * DZ
            self.assertAlmostEqual(temp[k][0], 300 + 0.004 * z, delta=1e-3)
            self.assertAlmostEqual(wind[k][0], interp(us, z), delta=2e-4)
            self.assertAlmostEqual(wind[k][1], interp(vs, z), delta=2e-4)
        self.assertNotAlmostEqual(wind[1][0], 0.002 * 250, delta=0.1)
        # the column (1,1) bracket lines: seven blanks, the bracket heights and the weight
        self.assertIn("        0.0 250.0 400.0 0.625", b)
        self.assertIn("    for surface parcel:", b)

    def test_bad_files_stop_every_process(self):
        good = [(500.0 * k, 300.0 + k, 0.0, 1.0, 1.0) for k in range(1, 50)]
        short_top = [lv for lv in good if lv[0] <= 15000]
        cases = [
            ("low-top", sounding_text(short_top),
             ["zmax of sounding < zmax of grid!", "zmax of sounding =  15000.0",
              "zmax of grid  =  19750.0"]),
            ("non-increasing", sounding_text(good[:5] + [(1000.0, 305, 0, 1, 1)] + good[5:]),
             ["  input_sounding: heights must increase upward; line 7 has z = 1000.0 "
              "after z = 2500.0"]),
            ("too-short", sounding_text(good[:2]),
             ["  input_sounding: at least three levels above the surface are needed, found 2"]),
            ("missing", None, ["  input_sounding: the file cannot be opened"]),
            # a non-finite value is refused on its own line, not blamed on the top later
            ("nan-theta", sounding_text(good[:3] + [(2000.0, NAN, 0.0, 1.0, 1.0)] + good[4:]),
             ["  input_sounding: line 5 has theta = NaN, not a finite number"]),
            ("inf-wind", sounding_text(good[:10] + [(5500.0, 311.0, 0.0, INF, 1.0)] + good[11:]),
             ["  input_sounding: line 12 has u = Infinity, not a finite number"]),
            ("nan-surface", sounding_text(good, (1000.0, NAN, 0.0)),
             ["  input_sounding: line 1 has th_sfc = NaN, not a finite number"]),
        ]
        for name, text, want in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    files = {} if text is None else {"input_sounding": text}
                    r = kc.run("bad-%s-%d" % (name, np), np, namelist(np, isnd=7, imoist=0),
                               files=files)
                    # the run-wide abort (status 1): mpirun returns once every process ended
                    self.assertEqual(r.rc, 1, r)
                    for line in want:
                        self.assertEqual(r.count(line), 1, r)
                    self.assertNotIn("Leaving BASE", r.lines)


class Stops(unittest.TestCase):
    def test_refusals_name_their_cause(self):
        unstable = sounding_text([(500.0 * k, 300.0 - (k > 10) * 0.5 * (k - 10), 0.0, 0.0, 0.0)
                                  for k in range(1, 50)])
        cases = [
            ("isnd77", dict(isnd=77), {}, ["  isnd =  77", "  There is no sounding for this value of isnd"]),
            ("iwnd7", dict(iwnd=7), {}, ["  iwnd =  7", "  There is no wind profile for this value of iwnd"]),
            ("isnd90-nz40", dict(isnd=90), {},
             ["  nk   =  40", "  isnd =  90", "  This table has rows for exactly 77 levels: nz must be 77"]),
            ("iwnd11-nz40", dict(iwnd=11), {},
             ["  nk   =  40", "  iwnd =  11", "  This table has rows for exactly 77 levels: nz must be 77"]),
            ("isnd6", dict(isnd=6), {}, [" isnd = 6 code has been removed (for now)"]),
            ("isnd11-dry", dict(isnd=11, imoist=0), {}, ["  isnd=11 requires imoist=1"]),
            ("lapse-to-60km", dict(isnd=3, imoist=0, dz=1500.0, zd=50000.0), {},
             ["  The base state has a non-positive or non-finite Exner function"]),
            ("unstable", dict(isnd=7, imoist=0), {"input_sounding": unstable},
             [" Warning.  N^2 (Brunt-Vaisala frequency squared) is less than zero!",
              " This is really, really not recommended for the base state.", " Stopping model ...."]),
        ]
        for name, keys, files, want in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    r = kc.run("stop-%s-%d" % (name, np), np, namelist(np, **keys), files=files)
                    self.assertNotEqual(r.rc, 0, r)
                    for line in want:
                        self.assertEqual(r.count(line), 1, r)
                    self.assertNotIn("Leaving BASE", r.lines)
                    self.assertFalse(any(l.startswith("Program terminated normally") for l in r.lines))


    def test_pseudo_adiabat_too_warm_for_its_iteration(self):
        # the saturated temperature search overshoots at a 304 K surface: every process that
        # meets it writes its count and the run ends on all processes
        for np in (1, 4):
            with self.subTest(np=np):
                r = kc.run("stop-revthe-%d" % np, np, namelist(np, isnd=11, tsk0=307.0))
                self.assertNotEqual(r.rc, 0, r)
                self.assertGreaterEqual(r.count("n exceeded 50!"), 1, r)
                self.assertGreaterEqual(r.count("n= 50"), 1, r)
                self.assertNotIn("Leaving BASE", r.lines)


class Decomposition(unittest.TestCase):
    def test_tables_equal_on_one_and_four_processes(self):
        snd = sounding_text([(400.0 * k, 300 + 0.003 * 400 * k, max(15 - 0.0012 * 400 * k, 0.01),
                              0.001 * 400 * k, 2.0) for k in range(1, 60)], (1005.0, 300.5, 15.5))
        cases = [("wk", dict(), {}), ("file", dict(isnd=7), {"input_sounding": snd}),
                 ("stable-iwnd99", dict(isnd=13, iwnd=99), {}),
                 ("saturated", dict(isnd=10, iwnd=2), {})]
        for name, keys, files in cases:
            with self.subTest(case=name):
                r1 = kc.run("dec-%s-1" % name, 1, namelist(1, **keys), files=files)
                r4 = kc.run("dec-%s-4" % name, 4, namelist(4, **keys), files=files)
                self.assertEqual(r1.rc, 0, r1)
                self.assertEqual(r4.rc, 0, r4)
                self.assertEqual(block(r1), block(r4))
                self.assertEqual(r4.count("Leaving BASE"), 1)


if __name__ == "__main__":
    kc.main()
