"""The Goddard 3-ice scheme end to end: a 3-D moist warm bubble (the convective sounding,
isnd 5, iinit 1) on a coarse 64 km x 64 km x 18 km box with walls, for graupel and hail and
both equation sets. The storm makes cloud ice, snow and graupel (hail) aloft and rain at the
ground within 40 minutes; the water budget closes; statistics and history output are bit
for bit the same on 1 and 4 processes (for graupel and for hail: the equation set changes
no exchange); the reflectivity is written."""
import array
import concurrent.futures
import os
import unittest

import ko5case as kc

NX = NY = 16
NZ = 18
CASES = [(0, 2), (0, 1), (1, 2), (1, 1)]
# (ihail, eqtset) also run on 4 processes
ACROSS = {(0, 2), (1, 1)}
RUNS = {}


def setUpModule():
    jobs = [(c, np) for c in CASES for np in (1, 4) if np == 1 or c in ACROSS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        futures = {(c, np): pool.submit(kc.run, "goddard-h%d-e%d-%d" % (c + (np,)), np,
                                        box(np, ihail=c[0], eqtset=c[1]), None, 300)
                   for c, np in jobs}
        for key, f in futures.items():
            RUNS[key] = f.result()


def box(np=1, **keys):
    base = dict(ptype=2, nx=NX, ny=NY, nz=NZ, dx=4000.0, dy=4000.0, dz=1000.0, dtl=12.0,
                nsound=8, timax=2400.0, tapfrq=2400.0, statfrq=600.0, prclfrq=100000.0,
                zd=12000.0, iwnd=0, iorigin=1, output_dbz=1, wbc=3, ebc=3, sbc=3, nbc=3,
                timestats=0)
    base.update(keys)
    if np == 4:
        base.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **base)


def history_field(r, name, time):
    """One 3-D field of the scalar history file at output number time (0-based)."""
    ctl = r.file("ko5_s.ctl").splitlines()
    start = next(n for n, l in enumerate(ctl) if l.startswith("vars")) + 1
    offset, per_time, where = 0, 0, None
    for line in ctl[start:]:
        if line.startswith("endvars"):
            break
        var, levels = line.split()[:2]
        size = max(int(levels), 1) * NX * NY
        if var == name:
            where = (per_time, size)
        per_time += size
    assert where is not None, name
    data = array.array("f")
    with open(os.path.join(r.folder, "ko5_s.dat"), "rb") as f:
        f.seek(4 * (time * per_time + where[0]))
        data.fromfile(f, where[1])
    return data


class MoistBubble(unittest.TestCase):
    def test_ice_aloft_rain_below_same_on_every_grid(self):
        for ihail in (0, 1):
            for eqtset in (2, 1):
                with self.subTest(ihail=ihail, eqtset=eqtset):
                    self.check(ihail, eqtset)

    def check(self, ihail, eqtset):
        runs = {np: RUNS[(ihail, eqtset), np] for np in (1, 4) if ((ihail, eqtset), np) in RUNS}
        for r in runs.values():
            self.assertEqual(r.rc, 0, r)
            self.assertIn("  ... using Goddard LFO microphysics scheme ... ", r.lines)
        if 4 in runs:
            self.assertEqual(kc.stat_lines(runs[1]), kc.stat_lines(runs[4]))
            for kind in ("s", "u", "v", "w"):
                with open(os.path.join(runs[1].folder, "ko5_%s.dat" % kind), "rb") as a, \
                        open(os.path.join(runs[4].folder, "ko5_%s.dat" % kind), "rb") as b:
                    self.assertTrue(a.read() == b.read(), kind)
            for var in ("th", "qi", "qs", "qg", "dbz", "rn", "cref"):
                self.assertTrue(history_field(runs[1], var, 1) == history_field(runs[4], var, 1),
                                var)

        times = kc.statistics(runs[1])
        self.assertEqual(len(times), 5)
        first, last = times[0], times[-1]
        for s in ("qc", "qr", "qi", "qs", "qg"):
            self.assertEqual(first["MAXq" + s[1]], 0.0)
            self.assertGreater(max(t["MAXq" + s[1]] for t in times), 1.0e-4, s)
        self.assertGreater(max(t["WMAX"] for t in times), 10.0)
        self.assertGreater(last["train"], 0.0)  # rain at the ground
        self.assertGreater(last["tcond"], 0.0)
        self.assertGreater(last["tevac"], 0.0)
        self.assertGreater(last["tauto"], 0.0)
        self.assertGreater(last["tevar"], 0.0)
        # walls: the water in the box plus what reached the ground, less what the
        # positive-definite fixes added, stays the starting water (largest departure
        # measured: 1.7e-3 and 1.8e-3 of it with eqtset 1, where heating at constant
        # pressure drifts by itself; 0.9e-4 and 1.4e-4 with eqtset 2)
        start = first["TMOIS"]
        bound = 3.5e-3 if eqtset == 1 else 1.0e-3
        for t in times:
            asq = sum(t["asq" + s] for s in "vcrisg")
            self.assertLess(abs(t["TMOIS"] + t["train"] - asq - start), bound * start)

        # ice species aloft, rain in the lowest level; the reflectivity of the storm
        qi = history_field(runs[1], "qi", 1)
        qs = history_field(runs[1], "qs", 1)
        qg = history_field(runs[1], "qg", 1)
        qr = history_field(runs[1], "qr", 1)
        dbz = history_field(runs[1], "dbz", 1)
        layer = NX * NY
        low = range(0, 3 * layer)  # below 3 km: warmer than freezing
        # cloud ice falling below the melting level lasts one step there
        self.assertLess(max(qi[n] for n in low), 1.0e-3 * max(qi[6 * layer:]))
        self.assertGreater(max(qi[6 * layer:]), 0.0)
        self.assertGreater(max(qs[6 * layer:]), 0.0)
        self.assertGreater(max(qg[4 * layer:]), 0.0)
        self.assertGreater(max(qr[:layer]), 0.0)
        self.assertGreater(max(dbz), 30.0)
        self.assertEqual(max(history_field(runs[1], "dbz", 0)), 0.0)
        print("ihail %d eqtset %d: train %.4g kg, max dBZ %.1f, max qi %.3g qs %.3g qg %.3g"
              % (ihail, eqtset, last["train"], max(dbz), max(qi), max(qs), max(qg)))


class FallHeating(unittest.TestCase):
    """The heating of falling precipitation is a small term: the storm with it has about the
    updraught of the storm without it, and starts raining at the same time."""

    def test_storm_keeps_its_updraught(self):
        # the updraught peaks near 20 minutes: the first 20 minutes of the graupel storm
        # (efall 0) against the same storm with the heating
        without = RUNS[(0, 2), 1]
        self.assertEqual(without.rc, 0, without)
        r = kc.run("goddard-efall1", 1, box(1, efall=1, ihail=0, eqtset=2, output_dbz=0,
                                            timax=1200.0, tapfrq=1200.0), timeout=300)
        self.assertEqual(r.rc, 0, r)
        stats = {0: kc.statistics(without)[:3], 1: kc.statistics(r)}
        wmax = {e: max(t["WMAX"] for t in stats[e]) for e in stats}
        rain = {e: stats[e][-1]["train"] for e in stats}
        print("max w %.2f m/s (efall 0), %.2f m/s (efall 1); rain %.4g, %.4g kg"
              % (wmax[0], wmax[1], rain[0], rain[1]))
        self.assertGreater(wmax[0], 10.0)
        self.assertLess(abs(wmax[1] - wmax[0]), 0.1 * wmax[0])
        # the first rain at the ground (some 85 kg at 20 minutes)
        self.assertGreater(rain[0], 0.0)
        self.assertLess(abs(rain[1] - rain[0]), 0.25 * rain[0])


if __name__ == "__main__":
    kc.main()
