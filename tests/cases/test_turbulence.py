"""Subgrid turbulence end to end: the TKE and Smagorinsky closures refuse a tconfig other
than 1 or 2 on every process; each closure runs, printing its length-scale profile once on
rank 0 (the TKE and Smagorinsky closures at start-up, the separate-length closure after the
first step)."""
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


if __name__ == "__main__":
    kc.main()
