"""The pressure solvers without acoustic sub-steps, with explicit sub-steps and of the
compressible-Boussinesq form are refused in the first step, on every process together."""
import unittest

import ko5case as kc


class SolverRefusals(unittest.TestCase):
    def test_missing_solvers_stop_the_run_in_the_first_step(self):
        for psolver in (1, 2, 6):
            text = kc.set_keys(kc.base_namelist(), psolver=psolver)
            for np, t in ((1, text), (4, kc.set_keys(text, nodex=2, nodey=2))):
                with self.subTest(psolver=psolver, np=np):
                    r = kc.run("psolver%d-%d" % (psolver, np), np, t, timeout=90)
                    self.assertNotEqual(r.rc, 0, r)
                    msg = "  psolver = %d is not available in this build" % psolver
                    self.assertEqual(r.count(msg), 1, r)  # rank 0 alone
                    self.assertEqual(r.ranks[0].splitlines().count(msg), 1, r)
                    self.assertIn("-------------Done with Preprocessors-----------", r.lines)
                    self.assertNotIn("Program terminated normally", r.out)


if __name__ == "__main__":
    kc.main()
