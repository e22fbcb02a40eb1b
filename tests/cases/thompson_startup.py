"""The Thompson scheme's start-up end to end (ptype = 3, iconly = 1) on 1 and 4 processes:
the banner around thompson_init on the print unit, the tables built on every process, and
the run ends after the initial conditions on every process. Run from tests/mpi (label slow:
the tables take far longer at -O0)."""
import unittest

import ko5case as kc


class ThompsonStartup(unittest.TestCase):
    def test_tables_then_initial_conditions_only(self):
        for np in (1, 4):
            with self.subTest(np=np):
                text = kc.set_keys(kc.base_namelist(), imoist=1, ptype=3, iconly=1,
                                   nodex=2 if np == 4 else 1, nodey=2 if np == 4 else 1)
                r = kc.run("thompson-startup-%d" % np, np, text, timeout=600)
                self.assertEqual(r.rc, 55555 % 256, r)
                self.assertEqual(r.err.count("STOP 55555"), np, r)
                at = r.lines.index("Calling thompson_init")
                self.assertEqual(r.lines[at - 1:at + 6],
                                 ["", "Calling thompson_init",
                                  "(this can take several minutes ... please be patient)",
                                  "Done with thompson_init", "", "",
                                  "  ... using Thompson microphysics scheme ... "], r)
                self.assertEqual(r.count("Calling thompson_init"), 1, r)
                self.assertIn("  User has requested initial conditions only", r.lines)
                self.assertNotIn("Allocation would exceed memory limit", r.err)
                self.assertNotIn("GAMMP", r.out)


if __name__ == "__main__":
    kc.main()
