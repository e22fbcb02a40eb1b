"""The grid end to end: tables independent of the decomposition, and the stretching stops."""
import re
import unittest

import ko5case as kc


def section(lines, title, stop):
    """The lines from the one equal to title up to (not including) the first starting with stop."""
    i = lines.index(title)
    j = next(n for n in range(i + 1, len(lines)) if lines[n].startswith(stop))
    return lines[i:j]


def stretched_x(**extra):
    keys = dict(nx=80, stretch_x=1, dx_inner=500.0, dx_outer=1500.0, nos_x_len=20000.0,
                tot_x_len=60000.0)
    keys.update(extra)
    return kc.set_keys(kc.base_namelist(), **keys)


class GridTables(unittest.TestCase):
    def test_tables_do_not_depend_on_the_decomposition(self):
        text = kc.set_keys(kc.base_namelist(), timestats=0)
        one = kc.run("grid-1", 1, text)
        four = kc.run("grid-4", 4, kc.set_keys(text, nodex=2, nodey=2))
        for r in (one, four):
            self.assertEqual(r.rc, 0, r)
        for title, stop in (("x:", "y:"), ("y:", "model heights:"), ("model heights:", "  patchsww =")):
            with self.subTest(table=title):
                a, b = section(one.lines, title, stop), section(four.lines, title, stop)
                self.assertGreater(len(a), 10)
                self.assertEqual(a, b)

    def test_stretched_table_edges(self):
        r = kc.run("grid-stretch", 1, stretched_x(timestats=0, iorigin=1, dx=1000.0))
        self.assertEqual(r.rc, 0, r)
        x = section(r.lines, "x:", "y:")
        row1 = next(l for l in x if re.match(r"^ {7}1 ", l))
        last = next(l for l in x if re.match(r"^ {6}80 ", l))
        self.assertRegex(row1, r"^ {7}1 +-?0\.00 ")
        # The outermost cells are dx_outer wide: uh = dx / 1500.
        self.assertIn("    1500.00", row1)
        self.assertTrue(row1.rstrip().endswith("0.6667"), row1)
        self.assertTrue(last.rstrip().endswith("0.6667"), last)
        inner = next(l for l in x if re.match(r"^ {6}40 ", l))
        self.assertIn("     500.00     2.0000     2.0000", inner)
        self.assertIn(" stretch_x = 1 ... stretching on both west and east sides of domain:",
                      r.lines)
        self.assertIn("    (note:  ni1,ni2,ni3 need to be exact integers for this to work correctly)",
                      r.lines)


class GridStops(unittest.TestCase):
    def check_stop(self, name, text, lines, np=1):
        r = kc.run(name, np, text, timeout=60)
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotIn("Program terminated normally", r.out, r)
        for line in lines:
            self.assertIn(line, r.lines, r)
        return r

    def test_counts_that_do_not_add_up(self):
        r = self.check_stop("grid-nx81", stretched_x(nx=81), [
            "  There is a problem with the settings for horizontal grid stretching",
            "  User value of nx =  81",
            "       ni1,ni2,ni3 =  20 40 20",
            "  Value needed for these settings ...",
            "  ... would be nx =  80.0",
            "  ... stopping ...  "], np=1)

    def test_counts_on_four_processes_stop_every_process(self):
        text = kc.set_keys(stretched_x(nx=84), nodex=2, nodey=2)
        self.check_stop("grid-nx84-4", text, ["  ... would be nx =  80.0"], np=4)

    def test_middle_layer_check(self):
        text = kc.set_keys(kc.base_namelist(), nz=41, stretch_z=1, dz_bot=100.0, dz_top=500.0,
                           str_bot=1000.0, str_top=7000.0, ztop=12000.0)
        self.check_stop("grid-nk41", text, [
            "  depth of middle layer does not exactly divide by nominal_dz! ",
            "  stopping ko5 ... "])

    def test_damping_zones(self):
        base = kc.set_keys(kc.base_namelist(), nodex=2, nodey=2)
        cases = [
            ("zd-deep", dict(zd=2000.0), ["  zd,maxz =  2000.0 5000.0"]),
            ("xhd-wide", dict(hrdamp=1, xhd=20000.0), ["  xhd,minx,maxx =  20000.0 -16000.0 16000.0"]),
            ("xhd-zero", dict(hrdamp=1, xhd=0.0), ["  xhd =  0.0",
                                                   "  hrdamp = 1 needs a damping zone of positive width xhd "]),
        ]
        for name, keys, lines in cases:
            with self.subTest(case=name):
                r = self.check_stop("grid-" + name, kc.set_keys(base, **keys), lines, np=4)
                if name != "xhd-zero":
                    self.assertEqual(r.count("  be applied over MORE than half the domain "), 1, r)

    def test_settings_that_would_divide_by_zero(self):
        cases = [
            ("one-cell", stretched_x(nx=62, tot_x_len=22000.0, nos_x_len=20000.0),
             "  invalid settings for stretch_x:  a single stretched cell (ni3 = 1); "
             "change tot_x_len or nos_x_len"),
            ("zero-spacing", stretched_x(dx_inner=0.0, dx_outer=0.0),
             "  invalid settings for stretch_x:  dx_inner = 0.0, dx_outer = 0.0  (both must be positive)"),
        ]
        for name, text, line in cases:
            with self.subTest(case=name):
                self.check_stop("grid-" + name, text, [line])


if __name__ == "__main__":
    kc.main()
