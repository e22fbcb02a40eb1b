"""The pressure solvers end to end: the pressure step without sub-steps and the explicit
and compressible-Boussinesq sub-steps run; the compressible-Boussinesq solver with a fixed
step refuses an nsound its stages cannot use, as the explicit solver does."""
import unittest

import ko5case as kc

T = "   stopping model .... "
COOL = "  Everything is cool!"
DONE = "Program terminated normally"


def both_grids(text):
    return ((1, text), (4, kc.set_keys(text, nodex=2, nodey=2)))


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


class SubStepSolvers(unittest.TestCase):
    def test_solvers_start_and_end_normally(self):
        for psolver in (1, 2, 6):
            text = kc.set_keys(kc.base_namelist(), psolver=psolver)
            if psolver == 6:  # the configuration refuses it with moisture
                text = kc.set_keys(text, imoist=0)
            if psolver == 1:  # no sub-steps: a step the sound waves allow
                text = kc.set_keys(text, dtl=1.0)
            for np, t in both_grids(text):
                with self.subTest(psolver=psolver, np=np):
                    r = kc.run("run-psolver%d-%d" % (psolver, np), np, t, timeout=120)
                    self.assertEqual(r.rc, 0, r)
                    self.assertIn(DONE, r.out)
                    self.assertNotIn("is not available in this build", r.out)

    def test_nsound_of_a_fixed_step_must_suit_the_stages(self):
        cases = ((2, 0, 3, "  nsound =  3", "  nsound must be >= 4 "),
                 (6, 0, 3, "  nsound =  3", "  nsound must be >= 4 "),
                 (6, 0, 0, "  nsound =  0", "  nsound must be >= 4 "),
                 (6, 0, 7, "  nsound =  7", "  nsound must be an even integer "),
                 (2, 1, 7, "  nsound =  7", "  nsound must be an even integer "))
        for psolver, adapt, nsound, echo, msg in cases:
            text = kc.set_keys(kc.base_namelist(), psolver=psolver, adapt_dt=adapt,
                               nsound=nsound, imoist=0 if psolver == 6 else 1)
            for np, t in both_grids(text):
                with self.subTest(psolver=psolver, adapt_dt=adapt, nsound=nsound, np=np):
                    r = kc.run("nsound-%d-%d-%d-%d" % (psolver, adapt, nsound, np), np, t,
                               timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertTrue(has_block(r.lines, ["", echo, "", msg, "", T, ""]), r)
                    self.assertEqual(r.count(msg), 1, r)  # rank 0 alone
                    self.assertEqual(r.count(COOL), 0, r)
                    self.assertNotIn(DONE, r.out)

    def test_adaptive_boussinesq_step_chooses_its_own_nsound(self):
        # the namelist value is replaced by the sub-step count of the sound speed
        text = kc.set_keys(kc.base_namelist(), psolver=6, adapt_dt=1, nsound=3, imoist=0)
        for np, t in both_grids(text):
            with self.subTest(np=np):
                r = kc.run("nsound-adaptive-%d" % np, np, t, timeout=120)
                self.assertEqual(r.rc, 0, r)
                self.assertNotIn("  nsound must be >= 4 ", r.lines)
                self.assertIn(DONE, r.out)


if __name__ == "__main__":
    kc.main()
