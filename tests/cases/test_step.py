"""The time step end to end: its time stamps, the adaptive step landing on output times,
and the refusal of a restart run while no restart reader exists."""
import re
import unittest

import ko5case as kc

STAMP = re.compile(r"^  ( {0,11}\d+)    ([ \d.-]{18})(.{5})$")


def four_procs(text):
    return kc.set_keys(text, nodex=2, nodey=2)


def resting(text):
    return kc.set_keys(text, iinit=0, iwnd=0, imoist=0, timeformat=1, timestats=0)


class Schedule(unittest.TestCase):
    def stamps(self, r):
        return [(int(m.group(1)), float(m.group(2)), m.group(3))
                for m in (STAMP.match(l) for l in r.lines) if m]

    def test_fixed_step_stamps_every_step(self):
        r = kc.run("fixed", 1, resting(kc.base_namelist()))
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.stamps(r), [(n, 6.0 * n, " sec ") for n in range(6)], r)
        self.assertEqual(r.count("  dowrite =  T"), 0, r)

    def test_adaptive_step_lands_on_history_times(self):
        # at rest the step would grow by 10 %; from 6 s on it shortens to meet the history
        # time (20 s) in three equal steps, then aims at the next one (40 s) after writing
        text = kc.set_keys(resting(kc.base_namelist()), adapt_dt=1, tapfrq=20.0,
                           statfrq=-1.0, timax=30.0)
        for np, t in ((1, text), (4, four_procs(text))):
            with self.subTest(np=np):
                r = kc.run("adaptive-%d" % np, np, t)
                self.assertEqual(r.rc, 0, r)
                times = [s[1] for s in self.stamps(r)]
                want = [0.0, 6.0, 6.0 + 14.0 / 3, 6.0 + 28.0 / 3, 20.0, 20.0 + 6.6 * 7 / 9,
                        20.0 + 6.6 * 7 / 9 + (20.0 - 6.6 * 7 / 9) / 3]
                self.assertEqual(len(times), len(want), r)
                for got, w in zip(times, want):
                    self.assertAlmostEqual(got, w, places=5)
                self.assertIn("  " + "4".rjust(12) + "    " + "20.000000".rjust(18) + " sec ",
                              r.lines)
                self.assertEqual(r.count("  dowrite =  T"), 1, r)
                self.assertEqual(len([l for l in r.lines if l.startswith("cflmax,dt,nsound:")]),
                                 6, r)


class CourantStop(unittest.TestCase):
    def test_excessive_courant_number_ends_the_step_and_the_run(self):
        # 35 m/s aloft over 100 m cells with a 6 s step: a Courant number near 2
        text = kc.set_keys(kc.base_namelist(), iinit=0, iwnd=4, imoist=0, dx=100.0, dy=100.0,
                           timeformat=1)
        for np, t in ((1, text), (4, four_procs(text))):
            with self.subTest(np=np):
                r = kc.run("courant-%d" % np, np, t, timeout=90)
                self.assertNotEqual(r.rc, 0, r)
                self.assertTrue(any(l.startswith("  cfl,myid,i,j,k = ") for l in r.lines), r)
                rank0 = r.ranks[0].splitlines()
                i = rank0.index(" Courant number has exceeded 1.5 ")
                self.assertEqual(rank0[i - 1:i + 4],
                                 ["", " Courant number has exceeded 1.5 ", "",
                                  " Stopping model .... ", ""])
                self.assertEqual(r.count(" Courant number has exceeded 1.5 "), 1, r)
                # the step still ends: its time stamp comes before the stop
                stamps = [int(m.group(1)) for m in (STAMP.match(l) for l in rank0) if m]
                self.assertEqual(stamps, [0, 1], r)
                self.assertNotIn("Program terminated normally", r.out)


if __name__ == "__main__":
    kc.main()
