"""The pressure solvers end to end: the pressure step without sub-steps and the explicit
and compressible-Boussinesq sub-steps run, give the same statistics on 1 and 4 processes and
keep a resting dry atmosphere at rest; the compressible-Boussinesq solver with a fixed
step refuses an nsound its stages cannot use, as the explicit solver does."""
import re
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


# A resting atmosphere in hydrostatic balance: what moves it is the 4-byte rounding of the
# base state, an acceleration of about g * 2^-24 (6e-7 m s-2). Over the 30 s of the run
# that gives w of about 2e-5 m s-1, as measured for every solver (1.5e-5 to 5.2e-5); the
# bound allows ten times that. A solver that leaves any part of the base-state pressure
# gradient or buoyancy unbalanced accelerates by about g times its relative error instead.
REST_W = 10.0 * 9.81 * 2.0 ** -24 * 30.0


def solver_text(psolver, **keys):
    text = kc.set_keys(kc.base_namelist(), psolver=psolver, statfrq=30.0, **keys)
    if psolver == 6:  # the configuration refuses it with moisture
        text = kc.set_keys(text, imoist=0)
    if psolver == 1:  # no sub-steps: a step the sound waves allow
        text = kc.set_keys(text, dtl=1.0)
    return text


class SubStepSolvers(unittest.TestCase):
    def test_solvers_start_and_end_normally(self):
        # statistics at 0 and 30 s; the same on 1 and 4 processes, line for line
        for psolver in (1, 2, 6):
            stats = {}
            for np, t in both_grids(solver_text(psolver)):
                with self.subTest(psolver=psolver, np=np):
                    r = kc.run("run-psolver%d-%d" % (psolver, np), np, t, timeout=120)
                    self.assertEqual(r.rc, 0, r)
                    self.assertIn(DONE, r.out)
                    self.assertNotIn("is not available in this build", r.out)
                    self.assertEqual(len(kc.statistics(r)), 2, r)
                    stats[np] = kc.stat_lines(r)
            with self.subTest(psolver=psolver, compare="1 and 4 processes"):
                self.assertEqual(stats.get(1), stats.get(4))

    def test_resting_atmosphere_stays_at_rest(self):
        for psolver in (1, 2, 3, 6):
            text = solver_text(psolver, iinit=0, iwnd=0, imoist=0)
            with self.subTest(psolver=psolver):
                r = kc.run("rest-psolver%d" % psolver, 1, text, timeout=120)
                self.assertEqual(r.rc, 0, r)
                end = kc.statistics(r)[-1]
                wmin = [float(re.search(r"WMIN  :\s+(\S+)", l).group(1))
                        for l in kc.stat_lines(r) if "WMIN  :" in l][-1]
                self.assertLess(abs(end["WMAX"]), REST_W, end)
                self.assertLess(abs(wmin), REST_W, wmin)
                self.assertEqual(end["UMAX"], 0.0, end)
                self.assertEqual(end["VMAX"], 0.0, end)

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
