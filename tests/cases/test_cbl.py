"""A dry convective boundary layer resolved by large eddies: warm water (315 K) under a
weakly stable sounding (5 K/km) with a light mean wind, the bulk surface layer (sfcmodel 1,
isfcflx 1), TKE closure, random theta noise in the lowest kilometre (irandp 1) to start
the eddies; 32 x 32 x 24 points of 50 m x 50 m x 25 m, 30 min of 2 s steps.

The noise excites grid-scale sound waves that a horizontally uniform column never has: the
acoustic sub-step must keep under 0.6*dx/360 s (24 sub-steps of a 2 s step here), the
step the model picks itself with adapt_dt = 1."""
import array
import math
import os
import sys
import threading
import unittest

import ko5case as kc
import test_history as th
import test_surface as ts

DZ, DT_OUT, GAMMA, TH0 = 25.0, 60.0, 0.005, 300.0


def case(np):
    return ts.case(np, nx=32, ny=32, nz=24, dx=50.0, dy=50.0, dz=DZ, dtl=2.0, nsound=24,
                   timax=1800.0, tapfrq=DT_OUT, statfrq=1800.0, imoist=0, cecd=1,
                   cnstcd=0.0011, cnstce=0.0011, tsk0=315.0, iturb=1, idiss=0, irandp=1)


def sounding():
    return ts.sounding(u=4.0, v=0.0, lapse=GAMMA, th0=TH0)


class History:
    """One history file of a run held in memory: a level of a variable at an output time."""

    def __init__(self, run, kind):
        self.ctl = th.Ctl(os.path.join(run.folder, "ko5_%s.ctl" % kind))
        self.data = array.array("f")
        with open(os.path.join(run.folder, "ko5_%s.dat" % kind), "rb") as f:
            self.data.frombytes(f.read())
        if sys.byteorder != "little":
            self.data.byteswap()
        self.n = self.ctl.nx * self.ctl.ny

    def level(self, name, t, k=1):
        rec = (t - 1) * self.ctl.per_time + self.ctl.first(name) + k - 1
        return self.data[rec * self.n:(rec + 1) * self.n]


def mean(v):
    return sum(v) / len(v)


def trapezoid(values):
    return sum(0.5 * (values[n - 1] + values[n]) * DT_OUT for n in range(1, len(values)))


def heat_flux_profile(s, w, t, nz):
    """Horizontal means at w levels 2..nz of the resolved flux w'theta' and of the subgrid
    flux -khv dtheta/dz at output time t."""
    theta = [s.level("th", t, k) for k in range(1, nz + 1)]
    resolved, subgrid = {}, {}
    for k in range(2, nz + 1):
        below, above = theta[k - 2], theta[k - 1]
        wk, kh = w.level("w", t, k), w.level("khv", t, k)
        thw = [0.5 * (a + b) for a, b in zip(below, above)]
        mw, mt = mean(wk), mean(thw)
        resolved[k] = mean([(a - mw) * (b - mt) for a, b in zip(wk, thw)])
        subgrid[k] = -mean([c * (b - a) / DZ for a, b, c in zip(below, above, kh)])
    return resolved, subgrid


def vertex(f, k):
    """Height of the extremum of the parabola through w levels k-1, k, k+1 of f."""
    z = (k - 1) * DZ
    if k - 1 not in f or k + 1 not in f:
        return z
    curv = f[k - 1] - 2.0 * f[k] + f[k + 1]
    return z if curv == 0.0 else z + 0.5 * DZ * (f[k - 1] - f[k + 1]) / curv


class ConvectiveBoundaryLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        runs = {}

        def go(np):
            runs[np] = kc.run("cbl-%d" % np, np, case(np), files=sounding(), timeout=600)

        threads = [threading.Thread(target=go, args=(np,)) for np in (1, 4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        cls.r1, cls.r4 = runs[1], runs[4]
        cls.ok = cls.r1.rc == 0 and cls.r4.rc == 0
        if not cls.ok:
            return
        s, w = History(cls.r4, "s"), History(cls.r4, "w")
        nt, nz = s.ctl.nt, s.ctl.nz
        cls.nt, cls.nz = nt, nz
        # column heat content rho*theta*dz and the mass-weighted surface flux rho*thflux
        cls.energy = [sum(mean([a * b for a, b in zip(s.level("rho", t, k), s.level("th", t, k))])
                          for k in range(1, nz + 1)) * DZ for t in range(1, nt + 1)]
        cls.rho_flux = [mean([a * b for a, b in zip(s.level("rho", t, 1), s.level("thflux", t))])
                        for t in range(1, nt + 1)]
        cls.flux = [mean(s.level("thflux", t)) for t in range(1, nt + 1)]
        cls.thflux_end = s.level("thflux", nt)
        # encroachment: the depth a well-mixed layer takes to absorb the heat from the
        # surface against the lapse rate
        cls.h_enc = math.sqrt(2.0 * trapezoid(cls.flux) / GAMMA)
        # the heat-flux profile averaged over the last five outputs (4 min)
        last = range(nt - 4, nt + 1)
        cls.resolved = {k: 0.0 for k in range(2, nz + 1)}
        cls.subgrid = dict(cls.resolved)
        for t in last:
            res, sgs = heat_flux_profile(s, w, t, nz)
            for k in res:
                cls.resolved[k] += res[k] / len(last)
                cls.subgrid[k] += sgs[k] / len(last)
        total = {k: cls.resolved[k] + cls.subgrid[k] for k in cls.resolved}
        cls.k_min = min(total, key=lambda k: total[k])
        cls.h_flux = vertex(total, cls.k_min)
        cls.total = total
        cls.theta = [mean(s.level("th", nt, k)) for k in range(1, nz + 1)]
        # the largest gradient sits at the top of the entrainment zone, above the flux
        # minimum: printed, the depth is judged by the flux minimum
        grad = {k: (cls.theta[k - 1] - cls.theta[k - 2]) / DZ for k in range(2, nz + 1)}
        cls.h_grad = vertex(grad, max(grad, key=lambda k: grad[k]))
        k = int(round(0.5 * cls.h_enc / DZ)) + 1
        sys.stderr.write("  cbl: at %.0f m resolved %.5f, subgrid %.5f K m/s; surface %.5f K m/s"
                         " at the end\n" % ((k - 1) * DZ, cls.resolved[k], cls.subgrid[k],
                                              cls.flux[-1]))
        sys.stderr.write("\n  cbl: gained/flux integral %.5f, h_enc %.1f m, flux minimum %.1f m"
                         " (%.3f h_enc, %.5f K m/s), largest theta gradient %.1f m (%.3f h_enc)\n"
                         % ((cls.energy[-1] - cls.energy[0]) / trapezoid(cls.rho_flux),
                            cls.h_enc, cls.h_flux, cls.h_flux / cls.h_enc, total[cls.k_min],
                            cls.h_grad, cls.h_grad / cls.h_enc))

    def setUp(self):
        self.assertEqual(self.r1.rc, 0, self.r1)
        self.assertEqual(self.r4.rc, 0, self.r4)

    def test_bit_identical_on_one_and_four_processes(self):
        ts.same_history(self, self.r1, self.r4)

    def test_the_domain_gains_the_surface_heat(self):
        self.assertTrue(all(x > 0.03 for x in self.thflux_end), self.thflux_end)
        for n in range(5, self.nt):
            gained = trapezoid(self.rho_flux[:n + 1])
            self.assertAlmostEqual((self.energy[n] - self.energy[0]) / gained, 1.0, delta=0.02,
                                   msg="output %d" % n)

    def test_the_eddies_carry_the_heat(self):
        # at half the encroachment depth the resolved flux carries most of it
        k = int(round(0.5 * self.h_enc / DZ)) + 1
        self.assertGreater(self.resolved[k], 2.0 * abs(self.subgrid[k]), (k, self.resolved,
                                                                          self.subgrid))
        # and the flux falls off with height to a negative minimum: entrainment
        self.assertLess(self.total[self.k_min], 0.0, self.total)
        self.assertGreater(self.total[2], 0.5 * self.flux[-1], self.total)

    def test_the_mixed_layer_is_well_mixed(self):
        # scalar levels from 0.1 to 0.7 of the encroachment depth
        part = [t for k, t in enumerate(self.theta)
                if 0.1 * self.h_enc < (k + 0.5) * DZ < 0.7 * self.h_enc]
        self.assertGreater(len(part), 2)
        self.assertLess(max(part) - min(part), 0.1, self.theta)
        # as warm as the sounding at the encroachment depth
        self.assertAlmostEqual(mean(part), TH0 + GAMMA * self.h_enc, delta=0.2)

    def test_mixed_layer_depth_against_encroachment(self):
        ratio = self.h_flux / self.h_enc
        self.assertGreaterEqual(ratio, 1.0, (self.h_flux, self.h_enc, self.total))
        self.assertLessEqual(ratio, 1.4, (self.h_flux, self.h_enc, self.total))


class AcousticSubStep(unittest.TestCase):
    def test_random_noise_runs_with_the_sub_step_the_model_picks(self):
        # the surface case's 100 m grid and 2 s step with noise: the model raises the 8
        # sub-steps asked for to 12 (0.6*100/360 s) and the eddies start without a Courant stop
        keys = dict(nx=8, ny=8, nz=40, dx=100.0, dy=100.0, dz=20.0, dtl=2.0, nsound=8,
                    adapt_dt=1, timax=60.0, tapfrq=60.0, statfrq=60.0, imoist=0, cecd=1,
                    cnstcd=0.0011, cnstce=0.0011, tsk0=310.0, iturb=1, idiss=0, irandp=1)
        r = kc.run("cbl-substep", 1, ts.case(1, **keys), files=ts.sounding(u=5.0, v=0.0,
                                                                           lapse=0.005))
        self.assertEqual(r.rc, 0, r)
        steps = [l.split(":")[1].split() for l in r.lines if l.startswith("cflmax,dt,nsound:")]
        self.assertEqual(steps[0][1:], ["2.0", "12"], steps[:3])
        self.assertTrue(all(float(s[0]) < 1.0 for s in steps), steps)


if __name__ == "__main__":
    kc.main()
