"""Advection options end to end: axisymmetric geometry is refused by the option pass for
every nonzero axisymm, on one and on four processes."""
import unittest

import ko5case as kc

T = "   stopping model .... "
MSG = "  axisymm is not supported in MPI mode"
ECHO_DX = "dx        = 2000.0"


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


class AxisymmetricRefused(unittest.TestCase):
    def test_every_nonzero_axisymm_stops_every_process_in_the_option_pass(self):
        for value in (2, 4, -1):
            for np in (1, 4):
                with self.subTest(axisymm=value, np=np):
                    text = kc.set_keys(kc.base_namelist(), axisymm=value)
                    if np == 4:
                        text = kc.set_keys(text, nodex=2, nodey=2)
                    r = kc.run("axisymm%d-%d" % (value, np), np, text, timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    block = ["", "  axisymm =  %d" % value, "", MSG, "", T, ""]
                    self.assertTrue(has_block(r.lines, block), r)
                    self.assertEqual(r.count(MSG), 1, r)  # rank 0 only
                    self.assertNotIn(ECHO_DX, r.lines, r)
                    self.assertNotIn("Program terminated normally", r.out)
                    self.assertNotIn("55555", r.out + r.err)

    def test_axisymm_zero_runs(self):
        r = kc.run("axisymm0", 1, kc.base_namelist(), timeout=120)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn(MSG, r.lines)


if __name__ == "__main__":
    kc.main()
