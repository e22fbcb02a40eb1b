"""The NSSL scheme end to end: a 3-D moist bubble in the analytic convective sounding (64 km
x 64 km x 15 km, periodic, on a coarse grid) for one hour, with the two-moment scheme with
and without hail and the one-moment scheme, each for both equation sets. Droplets activated
from the CCN; rain and graupel (and hail) on the ground; train equal to the water in the
accumulated rain; the water of the closed domain (vapour, condensate, precipitation) kept;
every history file and statistics line bit-identical on 1 and 4 processes for each of the
three schemes (the equation set changes no exchange: each scheme is compared once)."""
import concurrent.futures
import re
import unittest

import ko5case as kc
from test_morrison import Ctl, last_statistics, level, read_bytes

NX, NZ, DX = 16, 30, 4000.0
CASES = [(26, 1), (26, 2), (27, 1), (27, 2), (28, 1), (28, 2)]
# (ptype, eqtset) also run on 4 processes
ACROSS = {(26, 1), (27, 2), (28, 1)}
# mass totals of every water species: "qv MAS" .. "qg MAS" and, with hail, "qhlMAS"
MASS = re.compile(r"q[a-z]+ *MAS$")
SPECIES = {26: ["qv", "qc", "qr", "qi", "qs", "qg"], 28: ["qv", "qc", "qr", "qi", "qs", "qg"],
           27: ["qv", "qc", "qr", "qi", "qs", "qg", "qhl"]}


def bubble(np, ptype, eqtset, periodic=True):
    keys = dict(ptype=ptype, eqtset=eqtset, nx=NX, ny=NX, nz=NZ, dx=DX, dy=DX, dz=500.0,
                dtl=10.0, timax=3600.0, tapfrq=1800.0, statfrq=600.0, iorigin=1,
                output_dbz=1, timestats=0, isnd=5, iinit=1)
    if periodic:  # a closed domain: the water budget
        keys.update(wbc=1, ebc=1, sbc=1, nbc=1)
    if np == 4:
        keys.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **keys) + "\n &nssl2mom_params\n /\n"


def water_series(run):
    """Vapour + condensate + accumulated surface water (kg) at each statistics time."""
    return [sum(v for k, v in b.items() if MASS.match(k)) + b.get("train", 0.0)
            for b in kc.statistics(run)]


RUNS = {}


def setUpModule():
    jobs = [("nssl-%d-%d-%d" % (ptype, eqtset, np), np, bubble(np, ptype, eqtset))
            for ptype, eqtset in CASES for np in (1, 4) if np == 1 or (ptype, eqtset) in ACROSS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {name: pool.submit(kc.run, name, np, text, None, 300)
                   for name, np, text in jobs}
        for name, f in futures.items():
            RUNS[name] = f.result()


class Storm(unittest.TestCase):
    def check(self, ptype, eqtset):
        one = RUNS["nssl-%d-%d-1" % (ptype, eqtset)]
        self.assertEqual(one.rc, 0, one)
        self.assertIn("Program terminated normally", one.out)
        if (ptype, eqtset) in ACROSS:
            self.check_across(one, RUNS["nssl-%d-%d-4" % (ptype, eqtset)])
        self.check_storm(one, ptype, eqtset)

    def check_across(self, one, four):
        self.assertEqual(four.rc, 0, four)
        self.assertIn("Program terminated normally", four.out)
        for kind in ("s", "u", "v", "w"):
            a, b = read_bytes(one, "ko5_%s.dat" % kind), read_bytes(four, "ko5_%s.dat" % kind)
            self.assertEqual(len(a), len(b), kind)
            if kind != "s":
                self.assertEqual(a, b, kind)
                continue
            ctl = Ctl(one.folder + "/ko5_s.ctl")
            size, names = 4 * NX * NX, []
            for v, n in ctl.vars:
                names += [v] * max(n, 1)
            for rec in range(len(a) // size):
                self.assertEqual(a[rec * size:(rec + 1) * size], b[rec * size:(rec + 1) * size],
                                 "%s at output %d" % (names[rec % ctl.per_time],
                                                      rec // ctl.per_time + 1))
        self.assertEqual(kc.stat_lines(one), kc.stat_lines(four))

    def check_storm(self, one, ptype, eqtset):
        def most(name, levels, times=(2, 3)):
            return max(max(level(one, name, t, k)) for t in times for k in levels)

        aloft = range(11, NZ + 1)
        self.assertGreater(most("qc", range(1, NZ + 1)), 1.0e-4)
        found = {"qc": most("qc", range(1, NZ + 1)), "qg": most("qg", aloft),
                 "qg ground": most("qg", [1])}
        self.assertGreater(found["qg"], 1.0e-4)
        self.assertGreater(found["qg ground"], 0.0)
        if ptype != 28:
            # droplets activated from the CCN: the CCN left fall below their initial value
            ccn0 = max(level(one, "ccn", 1, 1))
            self.assertGreater(most("ccw", range(1, NZ + 1)), 1.0e7)
            self.assertLess(min(min(level(one, "ccn", t, k)) for t in (2, 3)
                                for k in range(1, NZ + 1)), 0.9 * ccn0)
        if ptype == 27:
            found["qhl"] = most("qhl", aloft)
            found["qhl ground"] = most("qhl", [1])
            self.assertGreater(found["qhl"], 1.0e-5)
            self.assertGreater(found["qhl ground"], 0.0)

        # rain on the ground, and train is the water in it (cm -> kg/m^2, times the area)
        rn = level(one, "rn", 3, 1)
        self.assertGreater(max(rn), 0.1)
        rainmass = sum(rn) * 10.0 * DX * DX
        stats = last_statistics(one)
        self.assertLess(abs(stats["train"] - rainmass), 1.0e-4 * rainmass)
        dbz = most("dbz", range(1, NZ + 1), (3,))
        self.assertGreater(dbz, 30.0)
        self.assertLess(dbz, 80.0)

        # the closed domain keeps its water
        closed = one
        budget = sorted(k.replace(" ", "") for k in kc.statistics(closed)[0] if MASS.match(k))
        self.assertEqual(budget, sorted(s + "MAS" for s in SPECIES[ptype]))
        water = water_series(closed)
        drift = (water[-1] - water[0]) / water[0]
        # measured over the hour: -3.5e-3 (eqtset 1), 6.1e-4 to 7.6e-4 (eqtset 2)
        self.assertLess(abs(drift), 0.007 if eqtset == 1 else 0.002)
        print("ptype %d eqtset %d: %s; rain %.4g kg; max dbz %.1f; water drift %.2e" %
              (ptype, eqtset, ", ".join("max %s %.3g" % kv for kv in found.items()), rainmass,
               dbz, drift))

    def test_two_moment_eqtset1(self):
        self.check(26, 1)

    def test_two_moment_eqtset2(self):
        self.check(26, 2)

    def test_hail_eqtset1(self):
        self.check(27, 1)

    def test_hail_eqtset2(self):
        self.check(27, 2)

    def test_one_moment_eqtset1(self):
        self.check(28, 1)

    def test_one_moment_eqtset2(self):
        self.check(28, 2)


if __name__ == "__main__":
    kc.main()
