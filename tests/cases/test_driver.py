"""The run driver end to end: start-up, time loop, timing table, early stops and failures."""
import os
import re
import unittest

import ko5case as kc

TABLE_ROWS = ["sound", "poiss", "advs", "advu", "advv", "advw", "divx", "buoyan", "turb",
              "sfcphys", "tmix", "cor", "diffu", "rdamp", "microphy", "satadj", "fallout",
              "radiatio", "pbl", "stat", "cflq", "bc", "integ", "write", "restart", "misc",
              "swaths", "pdef", "prsrho", "parcels", "mp_total", None, "mpu1", "mpu2", "mpv1",
              "mpv2", "mpw1", "mpw2", "mpp1", "mpp2", "mps1", "mps2", "mps3", "mps4", "mpq1",
              "mpq2", "mptk1", "mptk2", "mpb"]
ROW = re.compile(r"^   (.{8}) :  ([ \d.]{10})  ([ \d.]{6})%$")
STAMP = re.compile(r"^  ( {0,11}\d+)    ([ \d.-]{18})(.{5})$")


def four_procs(text):
    return kc.set_keys(text, nodex=2, nodey=2)


class NormalRun(unittest.TestCase):
    def check_normal_end(self, r, np, nsteps):
        self.assertEqual(r.rc, 0, r)
        ends = [l for l in r.lines if l.startswith("Program terminated normally:  myid=")]
        self.assertEqual(sorted(int(l.split("=")[1]) for l in ends), list(range(np)), r)
        stamps = [STAMP.match(l) for l in r.lines if STAMP.match(l)]
        # rank 0 only: the start-up stamp, then one per step
        self.assertEqual([int(s.group(1)) for s in stamps], list(range(nsteps + 1)), r)
        self.assertEqual(r.count("-------------Done with Preprocessors-----------"), 1)
        self.assertEqual(r.count("Inside PARAM"), 1)
        # The timing table: rows in order, an empty line before the message-passing rows.
        # Lines of the other processes may fall between rank 0's.
        own = [l for l in r.lines if not l.startswith(("    timing for time step ",
                                                         "Program terminated normally"))]
        start = next(i for i, l in enumerate(own) if l.startswith("Total time: "))
        self.assertEqual(own[start + 1], "")
        body = own[start + 2:start + 2 + len(TABLE_ROWS)]
        for want, got in zip(TABLE_ROWS, body):
            if want is None:
                self.assertEqual(got, "")
            else:
                m = ROW.match(got)
                self.assertTrue(m, got)
                self.assertEqual(m.group(1).rstrip(), want)
        self.assertEqual(own[start + 2 + len(TABLE_ROWS)], "")
        for name in ("mpp1", "mpp2", "mptk2"):  # nothing adds to them
            row = next(l for l in body if l.startswith("   %-8s" % name))
            self.assertIn("       0.00    0.00%", row)
        mn = [l for l in r.lines if l.startswith("  MN = ")]
        self.assertEqual(len(mn), 1, r)
        return float(mn[0].split("=")[1])

    def test_one_and_four_processes(self):
        for np, text in ((1, kc.base_namelist()), (4, four_procs(kc.base_namelist()))):
            with self.subTest(np=np):
                r = kc.run("normal-%d" % np, np, text)
                mn = self.check_normal_end(r, np, 5)
                self.assertGreater(mn, 0.0)
                stamp = STAMP.match(next(l for l in r.lines if STAMP.match(l)))
                self.assertEqual(stamp.group(1).strip(), "0")
                self.assertEqual(stamp.group(3), " min ")

    def test_timestats_two_prints_each_step_on_every_process(self):
        text = four_procs(kc.set_keys(kc.base_namelist(), timestats=2))
        r = kc.run("timestats2", 4, text)
        self.check_normal_end(r, 4, 5)
        steps = [l for l in r.lines if l.startswith("    timing for time step ")]
        self.assertEqual(len(steps), 4 * 5, r)
        pat = re.compile(r"^    timing for time step  {0,11}(\d+):[ \d.]{12} s$")
        got = sorted(int(pat.match(l).group(1)) for l in steps)
        self.assertEqual(got, sorted(list(range(1, 6)) * 4))

    def test_timestats_zero_prints_no_timing(self):
        r = kc.run("timestats0", 1, kc.set_keys(kc.base_namelist(), timestats=0))
        self.assertEqual(r.rc, 0, r)
        self.assertFalse(any(l.startswith("Total time") for l in r.lines), r)
        self.assertFalse(any(l.startswith("  MN = ") for l in r.lines), r)
        self.assertEqual(r.count("Program terminated normally:  myid= 0"), 1)

    def test_no_step_when_timax_not_ahead(self):
        r = kc.run("timax0", 1, kc.set_keys(kc.base_namelist(), timax=0.0))
        mn = self.check_normal_end(r, 1, 0)
        self.assertEqual(mn, 0.0)

    def test_time_stamp_units(self):
        cases = [(1, "0.000000", " sec "), (2, "0.000000", " min "), (3, "0.000000", " hour"),
                 (4, "0.000000", " day "), (5, "0.000000", "  sec"), (0, "0.000000", "  sec")]
        for tf, value, label in cases:
            with self.subTest(timeformat=tf):
                r = kc.run("timeformat-%d" % tf, 1,
                           kc.set_keys(kc.base_namelist(), timeformat=tf, timestats=0))
                self.assertEqual(r.rc, 0, r)
                self.assertIn("             0" + " " * 4 + value.rjust(18) + label, r.lines)

    def test_nonpositive_process_counts_run_as_one(self):
        for nodex, nodey in ((0, 1), (1, -3), (0, 0)):
            with self.subTest(nodex=nodex, nodey=nodey):
                r = kc.run("nodes-%d-%d" % (nodex, nodey), 1,
                           kc.set_keys(kc.base_namelist(), nodex=nodex, nodey=nodey))
                self.check_normal_end(r, 1, 5)

    def test_procfiles_put_progress_lines_in_each_print_file(self):
        text = four_procs(kc.set_keys(kc.base_namelist(), procfiles=True))
        r = kc.run("procfiles", 4, text)
        self.assertEqual(r.rc, 0, r)
        for rank in range(4):
            p = r.file("proc%06d.print.out" % rank).splitlines()
            self.assertIn("Inside PARAM", p)
            self.assertIn("  initial conditions:", p)
            self.assertIn("-------------Done with Preprocessors-----------", p)
            self.assertTrue(any(l.startswith("Total time: ") for l in p))  # own table
        self.assertNotIn("Inside PARAM", r.lines)
        self.assertEqual(len([l for l in r.lines if STAMP.match(l)]), 1 + 5)
        self.assertEqual(len([l for l in r.lines if l.startswith("Total time (s): ")]), 1)
        self.assertEqual(len([l for l in r.lines if l.startswith("  MN = ")]), 1)


class EarlyStops(unittest.TestCase):
    def test_stop_codes(self):
        cases = [("iconly", dict(iconly=1), 55555),
                 ("rstfrq0", dict(rstfrq=0.0), 55556),
                 ("rstfrq+tiny", dict(rstfrq=0.00005), 55556),
                 ("rstfrq-tiny", dict(rstfrq=-0.00005), 55556),
                 ("rstfrq-edge", dict(rstfrq=0.0001), None)]
        for name, keys, code in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    text = kc.set_keys(kc.base_namelist(), **keys)
                    if np == 4:
                        text = four_procs(text)
                    r = kc.run("stop-%s-%d" % (name, np), np, text)
                    ends = [l for l in r.lines if l.startswith("Program terminated normally")]
                    if code is None:
                        self.assertEqual(r.rc, 0, r)
                        self.assertEqual(len(ends), np)
                        continue
                    self.assertEqual(r.rc, code % 256, r)
                    self.assertEqual(ends, [], r)
                    self.assertEqual(r.err.count("STOP %d" % code), np, r)
                    self.assertFalse(any(l.startswith("Total time") for l in r.lines), r)
                    self.assertEqual(r.count("-------------Done with Preprocessors-----------"), 1)
                    if code == 55555:
                        self.assertIn("  User has requested initial conditions only", r.lines)
                        self.assertIn("     (iconly = 1)", r.lines)
                    else:
                        self.assertIn("  Detected rstfrq = 0 ", r.lines)
                        self.assertIn("  ... writing restart file ... ", r.lines)


class Failures(unittest.TestCase):
    def check_8888(self, r, np):
        self.assertNotEqual(r.rc, 0, r)
        self.assertGreaterEqual(r.count("  8888: error opening or reading namelist.input "), 1, r)
        self.assertGreaterEqual(r.count("    ... stopping ko5 ... "), 1, r)
        self.assertNotIn("Program terminated normally", r.out)

    def test_missing_namelist(self):
        for np in (1, 4):
            with self.subTest(np=np):
                self.check_8888(kc.run("nonamelist-%d" % np, np, None, timeout=60), np)

    def test_namelist_without_param0(self):
        text = kc.drop_group(kc.base_namelist(), "param0")
        for np in (1, 4):
            with self.subTest(np=np):
                self.check_8888(kc.run("noparam0-%d" % np, np, text, timeout=60), np)

    def test_bad_value_in_param0(self):
        text = kc.set_keys(kc.base_namelist(), nx="sixteen")
        r = kc.run("badparam0", 1, text, timeout=60)
        self.check_8888(r, 1)
        self.assertIn("nx", r.err)

    def test_zero_time_step_stops_instead_of_looping(self):
        for np in (1, 4):
            with self.subTest(np=np):
                text = kc.set_keys(kc.base_namelist(), dtl=0.0)
                if np == 4:
                    text = four_procs(text)
                r = kc.run("dtl0-%d" % np, np, text, timeout=60)
                self.assertNotEqual(r.rc, 0, r)
                self.assertIn("  dtl must be greater than 0 ", r.lines, r)
                self.assertNotIn("Program terminated normally", r.out)


if __name__ == "__main__":
    kc.main()
