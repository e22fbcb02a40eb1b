"""Explicit second-order diffusion end to end: runs with kdiff2 or the viscosity, the
refused combinations with the subgrid turbulence or with both diffusions, and the stop of
a run with terrain in its first step."""
import unittest

import ko5case as kc

T = "   stopping model .... "
COOL = "  Everything is cool!"
ECHO_DX = "dx        = 2000.0"
TERRAIN = "  cannot use diff2u with terrain (yet) "


def procs(np, text):
    return text if np == 1 else kc.set_keys(text, nodex=2, nodey=2)


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


REFUSALS = [
    # Both diffusions would share the kdiff2 stresses: the viscous term of momentum would
    # be lost and the kdiff2 term added twice.
    ("kdiff2-and-dns", dict(idiff=1, difforder=2, dns=1, iturb=0, imoist=0),
     ["  dns       =  1", "  idiff     =  1", "  difforder =  2", "",
      "  For dns = 1, idiff with difforder=2 cannot be used "]),
    ("idiff2-and-dns", dict(idiff=2, difforder=2, dns=1, iturb=0, imoist=0),
     ["  dns       =  1", "  idiff     =  2", "  difforder =  2", "",
      "  For dns = 1, idiff with difforder=2 cannot be used "]),
    # idiff >= 2 would overwrite the subgrid stresses each step just as idiff = 1.
    ("idiff2-and-iturb", dict(idiff=2, difforder=2),
     ["  iturb     =  1", "  idiff     =  2", "  difforder =  2", "",
      "  For idiff=1 with difforder=2, iturb > 0 cannot be used "]),
]


class Refusals(unittest.TestCase):
    def test_each_refusal_prints_its_message_and_ends_every_process(self):
        for name, keys, lines in REFUSALS:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    text = procs(np, kc.set_keys(kc.base_namelist(), **keys))
                    r = kc.run("refuse-%s-%d" % (name, np), np, text, timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertTrue(has_block(r.lines, [""] + lines + ["", T, ""]), r)
                    self.assertEqual(r.count(T), 1, r)
                    self.assertEqual(r.count(COOL), 0, r)
                    self.assertNotIn(ECHO_DX, r.lines, r)


class Runs(unittest.TestCase):
    def test_second_order_diffusion_runs(self):
        cases = [("kdiff2", dict(idiff=1, difforder=2, iturb=0)),
                 ("kdiff2-momentum-only", dict(idiff=2, difforder=2, iturb=0, sfcmodel=0, bbc=2)),
                 ("viscosity", dict(dns=1, iturb=0, imoist=0))]
        for name, keys in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    text = procs(np, kc.set_keys(kc.base_namelist(), **keys))
                    r = kc.run("run-%s-%d" % (name, np), np, text)
                    self.assertEqual(r.rc, 0, r)
                    self.assertNotIn(T, r.lines, r)
                    self.assertEqual(r.count(TERRAIN), 0, r)

    def test_terrain_stops_in_the_first_step_with_one_line(self):
        for np in (1, 4):
            with self.subTest(np=np):
                keys = dict(terrain_flag=True, idiff=1, difforder=2, iturb=0)
                text = procs(np, kc.set_keys(kc.base_namelist(), **keys))
                r = kc.run("terrain-%d" % np, np, text)
                self.assertNotEqual(r.rc, 0, r)
                self.assertEqual(r.count(TERRAIN), 1, r)
                self.assertEqual(r.count(COOL), 1, r)
                self.assertNotIn("Program terminated normally", r.out)


if __name__ == "__main__":
    kc.main()
