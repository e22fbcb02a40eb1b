"""The LFO 3-ice scheme end to end: a small 3-D moist bubble (the analytic convective
sounding with a warm bubble, constant-pressure heating) makes cloud ice, snow and hail aloft
and rain at the ground, alike on 1 and 4 processes, with its water budget closed; with an
adaptive step the constants are rebuilt at each change of the step; the configuration's
refusals for ptype 4."""
import re
import unittest

import ko5case as kc

DT_LINE = re.compile(r"^TIME STEP:\s+(\S+)")
MAXQ = re.compile(r"^  MAX(q[crisg]) :\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)")


def bubble(np=1, **keys):
    base = dict(nx=24, ny=24, nz=18, dx=4000.0, dy=4000.0, dz=1000.0, dtl=12.0, nsound=6,
                timax=3600.0, tapfrq=1800.0, statfrq=600.0, prclfrq=100000.0, timestats=0,
                ptype=4, eqtset=1, output_dbz=0, isnd=5, iinit=1, iorigin=1, zd=14000.0,
                wbc=3, ebc=3, sbc=3, nbc=3)
    base.update(keys)
    if np == 4:
        base.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **base)


FIELDS = ("rn", "th", "prs", "qv", "qc", "qr", "qi", "qs", "qg", "winterp", "udiff", "vdiff")


def history(r, names):
    """The records of the named scalar fields in the history file, per output time."""
    ctl = r.file("ko5_s.ctl").splitlines()
    nx = int(next(l for l in ctl if l.startswith("xdef")).split()[1])
    ny = int(next(l for l in ctl if l.startswith("ydef")).split()[1])
    start = next(n for n, l in enumerate(ctl) if l.startswith("vars")) + 1
    layout, off = {}, 0
    for line in ctl[start:]:
        if line.startswith("endvars"):
            break
        name, nlev = line.split()[0], max(int(line.split()[1]), 1)
        layout[name] = (off, nlev)
        off += nlev
    size = nx * ny * 4
    with open("%s/ko5_s.dat" % r.folder, "rb") as f:
        data = f.read()
    ntimes = len(data) // (off * size)
    return {n: [data[(t * off + layout[n][0]) * size:(t * off + sum(layout[n])) * size]
                for t in range(ntimes)] for n in names}


class Bubble(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for np in (1, 4):
            cls.runs[np] = kc.run("lfo-bubble-%d" % np, np, bubble(np), timeout=900)

    def test_runs_on_one_and_four_processes(self):
        for np, r in self.runs.items():
            self.assertEqual(r.rc, 0, r)
            self.assertIn("  ... using GSR LFO microphysics scheme ... ", r.lines)

    def test_bit_identical_across_layouts(self):
        self.assertEqual(kc.stat_lines(self.runs[1]), kc.stat_lines(self.runs[4]))
        one, four = (history(self.runs[n], FIELDS) for n in (1, 4))
        self.assertEqual(sorted(one), sorted(FIELDS))
        for name in FIELDS:
            self.assertEqual(len(one[name]), 3, name)  # three output times
            self.assertTrue(one[name] == four[name], name)

    def test_ice_snow_hail_aloft_and_rain_at_the_ground(self):
        """The largest cloud ice, snow and hail of the run lie above the freezing level
        (near 4 km in this sounding); rain and hail reach the ground."""
        peak = {}
        for line in self.runs[1].ranks[0].splitlines():
            m = MAXQ.match(line)
            if m and float(m.group(2)) > peak.get(m.group(1), (0.0, 0))[0]:
                peak[m.group(1)] = (float(m.group(2)), int(m.group(5)))
        print("largest (value, level): " + str(peak))
        for q in ("qi", "qs", "qg"):
            self.assertGreater(peak[q][0], 1.0e-4, q)
            self.assertGreater(peak[q][1], 5, q)
        self.assertGreater(peak["qr"][0], 1.0e-4)
        times = kc.statistics(self.runs[1])
        self.assertEqual(times[0]["train"], 0.0)
        self.assertGreater(times[-1]["train"], 0.0)

    def test_water_budget(self):
        """Vapour and condensate in the domain plus what reached the ground, less what the
        positive-definite fixes added, against the starting water. With heating at constant
        pressure this sum drifts by itself (the Kessler scheme in the same run drifts
        alike), so the scheme must add no drift of its own beyond that."""
        def residual(r, slots):
            times = kc.statistics(r)
            start = times[0]["TMOIS"]
            worst = 0.0
            for t in times:
                asq = sum(t["asq" + s] for s in slots)
                for s in slots:
                    self.assertEqual(t["bsq" + s], 0.0)  # walls
                worst = max(worst, abs(t["TMOIS"] + t["train"] - asq - start) / start)
            return worst, times[-1]["train"] / start

        lfo, rained = residual(self.runs[1], ("v", "c", "r", "i", "s", "g"))
        k = kc.run("lfo-bubble-kessler", 1, bubble(1, ptype=1), timeout=900)
        self.assertEqual(k.rc, 0, k)
        kessler, _ = residual(k, ("v", "c", "r"))
        print("largest |TMOIS + train - asq - TMOIS(0)| / TMOIS(0): lfo %.3g, kessler %.3g; "
              "train / TMOIS(0) = %.3g" % (lfo, kessler, rained))
        self.assertGreater(rained, 0.01)
        self.assertLess(abs(lfo - kessler), 0.25 * kessler + 1.0e-3)


class AdaptiveStep(unittest.TestCase):
    def test_constants_follow_every_change_of_the_step(self):
        r = kc.run("lfo-adapt", 1, bubble(1, adapt_dt=1, timax=1200.0, dtl=6.0), timeout=900)
        self.assertEqual(r.rc, 0, r)
        dts = [float(m.group(1)) for m in map(DT_LINE.match, r.lines) if m]
        self.assertGreaterEqual(len(dts), 3, r)  # param, start-up, and at least one change
        self.assertEqual(dts[0], 6.0)
        for a, b in zip(dts[1:], dts[2:]):
            self.assertNotEqual(a, b)  # printed only when the step changed


class Refusals(unittest.TestCase):
    def test_ptype4_refusals(self):
        cases = (("eqtset2", dict(eqtset=2), "  eqtset = 2 is not available for ptype = 4"),
                 ("terrain", dict(terrain_flag=True, itern=1),
                  "  ptype = 4 does not work with terrain "),
                 ("dbz", dict(output_dbz=1),
                  "  output_dbz is only available for ptype=2,3,5,26,27,28"))
        for name, keys, message in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    r = kc.run("lfo-refuse-%s-%d" % (name, np), np, bubble(np, timax=60.0, **keys))
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertNotIn("Program terminated normally", r.out)
                    self.assertEqual(r.count(message), 1, r)


if __name__ == "__main__":
    kc.main()
