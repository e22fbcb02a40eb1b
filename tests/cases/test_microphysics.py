"""Microphysics end to end on a 20 km x 10 km slab (ny = 4, periodic in y, free-slip
walls) with the saturated neutral sounding and the moist bubble: the water budget over the
run with Kessler rain and with the warm scheme's fixed fall speed, condensation in the
reversible moist bubble, and the same statistics on 1 and 4 processes."""
import unittest

import ko5case as kc


def slab(np=1, **keys):
    base = dict(nx=80, ny=4, nz=40, dx=250.0, dy=250.0, dz=250.0, dtl=2.0, nsound=6,
                timax=1000.0, tapfrq=100000.0, statfrq=100.0, prclfrq=100000.0, timestats=0,
                iturb=0, sfcmodel=0, oceanmodel=0, wbc=3, ebc=3, sbc=1, nbc=1, bbc=1, tbc=1,
                irdamp=0, isnd=4, iwnd=0, iinit=4, iorigin=2, idiss=0, eqtset=2,
                output_dbz=0, ndcnst=250.0)
    base.update(keys)
    if np == 4:
        base.update(nodex=4, nodey=1)
    return kc.set_keys(kc.base_namelist(), **base)


class WaterBudget(unittest.TestCase):
    """Vapour and condensate in the domain plus what reached the ground, less what the
    positive-definite fixes added, stays the starting water (advection is not exactly
    conservative: 1e-3 of it)."""

    def check(self, name, ptype, slots):
        runs = {}
        for np in (1, 4):
            r = kc.run("%s-%d" % (name, np), np, slab(np, ptype=ptype, v_t=5.0))
            self.assertEqual(r.rc, 0, r)
            runs[np] = r
        self.assertEqual(kc.stat_lines(runs[1]), kc.stat_lines(runs[4]))
        times = kc.statistics(runs[1])
        self.assertEqual(len(times), 11)
        start = times[0]["TMOIS"]
        worst = 0.0
        for t in times:
            asq = sum(t["asq" + s] for s in slots)
            for s in slots:
                self.assertEqual(t["bsq" + s], 0.0)  # walls
            worst = max(worst, abs(t["TMOIS"] + t["train"] - asq - start))
        print("%s: largest |TMOIS + train - asq - TMOIS(0)| / TMOIS(0) = %.3g"
              % (name, worst / start))
        self.assertLess(worst, 1.0e-3 * start)
        self.assertGreater(times[-1]["train"], 0.1 * start)  # a good share rained out
        return times

    def test_kessler_rain(self):
        times = self.check("kessler", 1, ("v", "c", "r"))
        self.assertGreater(times[-1]["tauto"], 0.0)
        self.assertGreater(times[-1]["taccr"], 0.0)

    def test_warm_scheme_with_fixed_fall_speed(self):
        self.check("warm-fall", 6, ("v", "l"))


class MoistBubble(unittest.TestCase):
    def test_reversible_bubble_condenses_alike_on_every_grid(self):
        runs = {}
        for np in (1, 4):
            r = kc.run("bubble-%d" % np, np, slab(np, ptype=6, v_t=0.0))
            self.assertEqual(r.rc, 0, r)
            runs[np] = r
        self.assertEqual(kc.stat_lines(runs[1]), kc.stat_lines(runs[4]))
        times = kc.statistics(runs[1])
        self.assertEqual(times[0]["tcond"], 0.0)
        self.assertGreater(times[-1]["tcond"], 0.0)
        self.assertEqual(times[-1]["train"], 0.0)  # nothing falls
        self.assertGreater(times[-1]["WMAX"], 5.0)


if __name__ == "__main__":
    kc.main()
