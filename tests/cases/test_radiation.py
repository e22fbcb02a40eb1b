"""Radiation end to end: a two-moment ice run with the bulk surface on 1 and 4 processes gives
the same heating rates and surface fields byte for byte; dtrad below the step or 0 gives
radiation at every step; a model top at or above the 1 hPa level stops every process."""
import math
import os
import unittest

import ko5case as kc
import test_history as th
import test_surface as ts

CALC = "  Calculating radiation tendency:"
STOPPED = "Program stopped in RADTRNS."


def sounding(th0=300.0, q0=16.0, ztop=20000.0):
    """Moist file sounding, vapour falling off with a 2.5 km scale to 0.001 g/kg."""
    lines = ["1000.0 %.3f %.4f" % (th0, q0)]
    for k in range(1, int(ztop / 250.0) + 1):
        z = 250.0 * k
        # 4 K/km in the troposphere, a stratosphere warming with a 25 km scale above 12 km
        th = th0 + 0.004 * min(z, 12000.0)
        if z > 12000.0:
            th *= math.exp((z - 12000.0) / 25000.0)
        lines.append("%.1f %.4f %.6f 5.0 0.0" % (z, th, max(q0 * math.exp(-z / 2500.0), 0.001)))
    return {"input_sounding": "\n".join(lines) + "\n"}


def case(np=1, **keys):
    """8 x 8 x 20 columns of 500 m, ptype 5, bulk surface, radiation every 10 s of 5 s steps."""
    base = dict(nx=8, ny=8, nz=20, dx=1000.0, dy=1000.0, dz=500.0, dtl=5.0, timax=30.0,
                tapfrq=30.0, statfrq=30.0, wbc=1, ebc=1, sbc=1, nbc=1, bbc=3, sfcmodel=1,
                isfcflx=1, cecd=2, tsk0=302.0, lu0=16, iinit=0, isnd=7, imoist=1, ptype=5,
                radopt=1, dtrad=10.0, timestats=0, idiss=0, hour=18, output_radten=1)
    base.update(keys)
    if np == 4:
        base.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **base)


class ProcessGrids(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.r1 = kc.run("rad-grid-1", 1, case(1), files=sounding())
        cls.r4 = kc.run("rad-grid-4", 4, case(4), files=sounding())

    def test_runs_and_calculates_on_its_schedule(self):
        self.assertEqual(self.r1.rc, 0, self.r1)
        # 6 steps, due at 0, 10, 20 s
        self.assertEqual(self.r1.count(CALC), 3, self.r1)

    def test_history_byte_for_byte(self):
        self.assertEqual(self.r4.rc, 0, self.r4)
        ts.same_history(self, self.r1, self.r4)

    def test_heating_and_surface_fields_are_physical(self):
        t = 2
        lw = th.field(self.r1, "s", "lwten", t, lev=10)
        sw = th.field(self.r1, "s", "swten", t, lev=10)
        olr = th.field(self.r1, "s", "olr", t)
        radsw = th.field(self.r1, "s", "radsw", t)
        self.assertTrue(all(x < 0.0 for x in lw), lw[:4])
        self.assertTrue(all(x >= 0.0 for x in sw), sw[:4])
        self.assertTrue(all(150.0 < x < 350.0 for x in olr), olr[:4])
        self.assertTrue(all(x >= 0.0 for x in radsw), radsw[:4])


def on_theta_spacing(v, dt):
    """True when v dt is a whole number of 4-byte steps of theta between 256 and 512 K."""
    n = v * dt / 2.0 ** -15
    return abs(n - round(n)) < 1e-3


class HeatingAtOneSecond(unittest.TestCase):
    """Ten steps of 1 s at local midnight and noon: the history's heating rates are not a whole
    number of 4-byte steps of theta per step (one step is 2.6 K/day at 1 s), and the night
    has no solar heating at all."""

    @classmethod
    def setUpClass(cls):
        keys = dict(dtl=1.0, timax=10.0, tapfrq=10.0, statfrq=10.0, dtrad=1.0, ctrlat=40.0,
                    ctrlon=0.0, year=2009, month=7, day=1, minute=0, second=0)
        cls.night = kc.run("rad-1s-night", 1, case(1, hour=0, **keys), files=sounding())
        cls.noon = kc.run("rad-1s-noon", 1, case(1, hour=12, **keys), files=sounding())

    def test_night_has_no_solar_heating(self):
        self.assertEqual(self.night.rc, 0, self.night)
        for lev in range(1, 21):
            sw = th.field(self.night, "s", "swten", 2, lev=lev)
            self.assertTrue(all(x == 0.0 for x in sw), (lev, sw[:4]))
        self.assertTrue(all(x == 0.0 for x in th.field(self.night, "s", "radsw", 2)))

    def test_rates_are_not_quantised_by_theta(self):
        self.assertEqual(self.noon.rc, 0, self.noon)
        for r, names in ((self.night, ("lwten",)), (self.noon, ("lwten", "swten"))):
            for name in names:
                for lev in (4, 8, 12):
                    v = th.field(r, "s", name, 2, lev=lev)
                    kday = [x * 86400.0 for x in v]
                    self.assertTrue(all(0.05 < abs(x) < 10.0 for x in kday), (name, lev, kday[:4]))
                    self.assertFalse(any(on_theta_spacing(x, 1.0) for x in v), (name, lev, v[:4]))


class Schedule(unittest.TestCase):
    def test_dtrad_below_the_step_or_zero_gives_every_step(self):
        for dtrad in (0.0, 2.0):
            r = kc.run("rad-every-%g" % dtrad, 1, case(1, dtrad=dtrad), files=sounding())
            self.assertEqual(r.rc, 0, r)
            self.assertEqual(r.count(CALC), 6, r)

    def test_dtrad_of_many_steps_once(self):
        r = kc.run("rad-once", 1, case(1, dtrad=300.0), files=sounding())
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.count(CALC), 1, r)


class HighTop(unittest.TestCase):
    def test_top_at_or_above_one_hpa_stops_every_process(self):
        r = kc.run("rad-top", 4, case(4, nz=20, dz=3000.0, zd=40000.0), files=sounding(ztop=66000.0), timeout=120)
        self.assertNotEqual(r.rc, 0, r)
        self.assertIn(STOPPED, r.lines, r)
        self.assertNotIn("Program terminated normally", r.out)


if __name__ == "__main__":
    kc.main()
