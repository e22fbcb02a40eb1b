"""Allocation of the model state end to end: a grid too large for memory, and a run whose
arrays all fit."""
import unittest

import ko5case as kc


class Allocation(unittest.TestCase):
    def test_grid_too_large_for_memory_ends_before_param(self):
        # 20000 x 20000 x 2000 points: one 3-D field alone needs about 3.2 TB.
        text = kc.set_keys(kc.base_namelist(), nx=20000, ny=20000, nz=2000)
        r = kc.run("too-large", 1, text, timeout=60)
        self.assertNotEqual(r.rc, 0, r)
        self.assertIn("Allocation would exceed memory limit", r.err, r)
        self.assertNotIn("Integer overflow", r.err, r)
        self.assertEqual(r.count("Inside PARAM"), 0, r)
        self.assertFalse(any(l.startswith("Program terminated normally") for l in r.lines), r)

    def test_normal_run_reports_radiation_buffer(self):
        r = kc.run("fits", 1, kc.base_namelist())
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.count("  rbufsz,nrad2d =  1 10"), 1, r)
        self.assertNotIn("Allocation would exceed memory limit", r.err)


if __name__ == "__main__":
    kc.main()
