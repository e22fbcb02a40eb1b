"""Subgrid turbulence end to end: the TKE and Smagorinsky closures refuse a tconfig other
than 1 or 2 on every process; each closure runs, printing its length-scale profile once on
rank 0 (the TKE and Smagorinsky closures at start-up, the separate-length closure after the
first step); a resting column under the TKE closure."""
import math
import re
import unittest

import ko5case as kc

T = "   stopping model .... "
COOL = "  Everything is cool!"


def procs(np, text):
    return text if np == 1 else kc.set_keys(text, nodex=2, nodey=2)


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


class Refusal(unittest.TestCase):
    def test_tconfig_other_than_1_or_2_stops_every_process(self):
        for iturb in (1, 2):
            for np in (1, 4):
                with self.subTest(iturb=iturb, np=np):
                    text = procs(np, kc.set_keys(kc.base_namelist(), iturb=iturb, tconfig=3))
                    r = kc.run("refuse-tconfig-%d-%d" % (iturb, np), np, text, timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    block = ["", "  tconfig =  3", "",
                             "  for iturb = 1 or 2, tconfig must be either 1 or 2", "", T, ""]
                    self.assertTrue(has_block(r.lines, block), r)
                    self.assertEqual(r.count(T), 1, r)
                    self.assertEqual(r.count(COOL), 0, r)


class Profiles(unittest.TestCase):
    def test_each_closure_prints_its_profile_once(self):
        cases = [("tke", dict(iturb=1, tconfig=1), ["", "  zf,grdscl:"]),
                 ("smag", dict(iturb=2, tconfig=2),
                  ["", "  cs,csinv =  0.18 5.5555553", "  zf,grdscl:"]),
                 ("lengths", dict(iturb=3, tconfig=2), ["  k,zf,lvz:  znt =  5.783812e-05"])]
        for name, keys, head in cases:
            with self.subTest(case=name):
                text = procs(4, kc.set_keys(kc.base_namelist(), **keys))
                r = kc.run("profile-%s" % name, 4, text, timeout=120)
                self.assertEqual(r.rc, 0, r)
                self.assertTrue(has_block(r.ranks[0].splitlines(), head), r)
                for rank in (1, 2, 3):
                    self.assertNotIn(head[-1], r.ranks[rank].splitlines(), r)
                self.assertEqual(r.count(head[-1]), 1, r)
                # one record per interior w level: level, height above ground, length
                lines = r.ranks[0].splitlines()
                at = lines.index(head[-1])
                nz = 10
                rows = [l.split() for l in lines[at + 1:at + nz]]
                self.assertEqual([int(x[0]) for x in rows], list(range(2, nz + 1)), r)
                self.assertTrue(all(float(x[2]) > 0 for x in rows), r)


# A resting, dry, periodic column of 20 levels, no surface flux, 100 steps of 6 s.
DZ, NZ, DT, T_END = 500.0, 20, 6.0, 600.0
GAMMA = 0.0035  # isnd 8: theta = 300 K + 3.5 K/km


def resting(**keys):
    k = dict(nx=6, ny=6, nz=NZ, dz=DZ, dtl=DT, timax=T_END, statfrq=300.0, tapfrq=3600.0,
             imoist=0, ptype=0, iinit=0, iwnd=0, isnd=8, iturb=1, tconfig=1, bcturbs=1,
             wbc=1, ebc=1, sbc=1, nbc=1, bbc=1, tbc=1, sfcmodel=0, isfcflx=0, irdamp=0,
             idiss=0, output_dbz=0)
    k.update(keys)
    return kc.set_keys(kc.base_namelist(), **k)


STAT_ITEM = re.compile(r"([A-Z0-9 ]{6}):\s+(\S+)(?:\s+(\d+)\s+(\d+)\s+(\d+))?")


def stat_times(r):
    """One dict per statistics time: label -> (value, k of its location or None)."""
    times, cur = [], None
    for line in kc.stat_lines(r):
        for m in STAT_ITEM.finditer(line):
            label = m.group(1).strip()
            if cur is None or label in cur:
                cur = {}
                times.append(cur)
            cur[label] = (float(m.group(2)), int(m.group(5)) if m.group(5) else None)
    return times


# Hand calculation (isnd 8 base state and the TKE floor of 1e-6, which the closure takes for
# a column without TKE: km = 0.1*sqrt(1e-6)*l, kh = 3*km, l the wall-damped grid scale).
def base_density(z):
    th = 300.0 + GAMMA * z
    pi = 1.0 - 2.7869713 * math.log(th / 300.0)
    return 1.0e5 * pi ** (1005.7 / 287.04) / (287.04 * th * pi)


def floor_kh(k):
    grid = (2000.0 * 2000.0 * DZ) ** (1.0 / 3.0)
    wall = 0.4 * 5.6049914 * ((k - 1) * DZ + 1.0e-6)
    return 3.0e-4 / math.sqrt(1.0 / wall ** 2 + 1.0 / grid ** 2)


def edge_rate(k_face, k_cell):
    """d(theta)/dt of the edge level k_cell from the flux kh*GAMMA through w level k_face
    (no flux through the ground and the top)."""
    rho = lambda k: base_density((k - 0.5) * DZ)
    rhof = 0.5 * (rho(k_face - 1) + rho(k_face))
    return rhof * floor_kh(k_face) * GAMMA / (rho(k_cell) * DZ)


class RestingColumn(unittest.TestCase):
    def test_resting_column_under_the_tke_closure(self):
        runs = {name: kc.run("rest-" + name, 1, resting(**keys), timeout=300)
                for name, keys in (("neutral", dict(isnd=1)), ("stable", {}),
                                   ("stable-no-closure", dict(iturb=0)))}
        for r in runs.values():
            self.assertEqual(r.rc, 0, r)
        top_kh = floor_kh(NZ)  # 0.3773 m2/s
        # A neutral column and a stable one without a closure stay exactly at rest.
        for name in ("neutral", "stable-no-closure"):
            for t in stat_times(runs[name]):
                for label in ("THPMAX", "THPMIN", "WMAX", "WMIN", "UMAX", "UMIN"):
                    self.assertEqual(t[label][0], 0.0, (name, label))
        self.assertAlmostEqual(stat_times(runs["neutral"])[0]["KHVMAX"][0] / top_kh, 1.0,
                               places=4)
        # With the stable sounding that background diffusivity carries heat down the base
        # gradient: the ground level warms and the top level cools, nothing else moves much.
        times = stat_times(runs["stable"])
        self.assertAlmostEqual(times[0]["KHVMAX"][0] / top_kh, 1.0, places=4)
        self.assertEqual(times[0]["KHVMAX"][1], NZ)
        end = times[-1]
        warm, cool = end["THPMAX"], end["THPMIN"]
        self.assertEqual((warm[1], cool[1]), (1, NZ), end)
        self.assertLess(abs(warm[0] / (edge_rate(2, 1) * T_END) - 1.0), 0.02, end)
        # The top level's increment is about 4 units in the last place of its 34 K (4-byte)
        # value per step, rounded: up to one unit (a quarter) less than the exact rate.
        ratio = -cool[0] / (edge_rate(NZ, NZ) * T_END)
        self.assertTrue(0.7 < ratio < 1.02, (ratio, end))


if __name__ == "__main__":
    kc.main()
