"""The statistics time series end to end: one record of stat_out values per statistics time,
its descriptor naming each value, GrADS and CDO reading the pair as written, the same
records on every process grid (the budget rows included), and the mean time step of an
adaptive run."""
import os
import re
import shutil
import struct
import subprocess
import unittest

import ko5case as kc

STAT_LINE = re.compile(r"^  [ -~]{6}: ")
STAMP = re.compile(r"^  ( {0,11}\d+)    ([ \d.-]{18})(.{5})$")


def small(text, **keys):
    """A short run: statistics every step of 6 s, four steps, no timers."""
    base = dict(timax=24.0, statfrq=6.0, tapfrq=900.0, timestats=0, timeformat=1)
    base.update(keys)
    return kc.set_keys(text, **base)


def stat_out(r):
    for l in r.lines:
        m = re.match(r"^stat_out =\s+(\d+)$", l)
        if m:
            return int(m.group(1))
    raise AssertionError("no stat_out line\n%r" % r)


def values(r, name="ko5_stats.dat"):
    with open(os.path.join(r.folder, name), "rb") as f:
        data = f.read()
    return list(struct.unpack("=%df" % (len(data) // 4), data))


def catalogue(text):
    """(tdef fields, vars count, variable names) of a statistics descriptor."""
    lines = text.split("\n")
    tdef = next(l for l in lines if l.startswith("tdef "))
    nvars = int(next(l for l in lines if l.startswith("vars "))[5:])
    start = next(i for i, l in enumerate(lines) if l.startswith("vars ")) + 1
    end = lines.index("endvars")
    return tdef, nvars, [l[:8].rstrip() for l in lines[start:end]]


def stat_lines(r, rank=0):
    """The statistics lines a process printed from the initial conditions on."""
    lines = r.ranks[rank].splitlines()
    if "  initial conditions:" in lines:
        lines = lines[lines.index("  initial conditions:"):]
    return [l for l in lines if STAT_LINE.match(l)]


def stamps(r):
    return [(int(m.group(1)), float(m.group(2)))
            for m in (STAMP.match(l) for l in r.lines) if m]


class RecordLayout(unittest.TestCase):
    CASES = [
        ("dry", dict(imoist=0)),
        ("kessler", dict(ptype=1)),
        ("goddard", dict(ptype=2)),
        # on four processes: each builds its share of the Thompson tables
        ("thompson", dict(ptype=3, nodex=2, nodey=2)),
        ("lfo", dict(ptype=4, output_dbz=0, eqtset=1)),
        ("morrison", dict(ptype=5)),
        ("warm-fixed-fall", dict(ptype=6)),
        # the base case has a surface layer (bbc 3) under the TKE closure (iturb 1)
        ("iturb0-free-slip", dict(iturb=0, sfcmodel=0, oceanmodel=0, bbc=1)),
        ("iturb2", dict(iturb=2)),
        ("iturb1-free-slip", dict(sfcmodel=0, oceanmodel=0, bbc=1)),
        ("adaptive", dict(adapt_dt=1)),
        ("tracers3", dict(iptra=1, npt=3)),
        ("tracers12", dict(iptra=1, npt=12)),
        ("terrain", dict(terrain_flag=True, itern=1)),
    ]

    def test_every_statistics_time_appends_stat_out_values_named_in_the_descriptor(self):
        for name, keys in self.CASES:
            with self.subTest(case=name):
                np = keys.get("nodex", 1) * keys.get("nodey", 1)
                r = kc.run("layout-" + name, np, small(kc.base_namelist(), **keys))
                self.assertEqual(r.rc, 0, r)
                n = stat_out(r)
                self.assertGreater(n, 0)
                times = len(stamps(r))  # the start-up record and one per step
                expect = round(keys.get("timax", 24.0) / 6.0) + 1
                self.assertEqual(times, expect, r)
                size = os.path.getsize(os.path.join(r.folder, "ko5_stats.dat"))
                self.assertEqual(size, 4 * n * times, r)
                tdef, nvars, names = catalogue(r.file("ko5_stats.ctl"))
                self.assertEqual(nvars, n)
                self.assertEqual(len(names), n)
                self.assertEqual(len(set(names)), n)
                self.assertEqual(tdef.split()[1], str(expect))  # NINT(24/6) + 1

    def test_a_fresh_run_starts_the_file_empty(self):
        text = small(kc.base_namelist(), imoist=0, timax=6.0)
        first = kc.run("keep-first", 1, text)
        self.assertEqual(first.rc, 0, first)
        mine = values(first)
        tail = struct.pack("=4f", 1.0, 2.0, 3.0, 4.0)
        folder = os.path.join(kc._args.scratch, "keep-again")
        old = struct.pack("=%df" % len(mine), *([-7.0] * len(mine))) + tail
        again = kc.run("keep-again", 1, text)  # a clean folder, then the file planted
        with open(os.path.join(folder, "ko5_stats.dat"), "wb") as f:
            f.write(old)
        p = subprocess.run(
            [kc._args.mpirun, "--oversubscribe"]
            + (["--allow-run-as-root"] if os.geteuid() == 0 else [])
            + ["-np", "1", os.path.abspath(kc._args.exe)],
            cwd=folder, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr[-2000:])
        with open(os.path.join(folder, "ko5_stats.dat"), "rb") as f:
            data = f.read()
        # neither the planted values nor what lay beyond them stay
        self.assertEqual(len(data), 4 * len(mine))
        self.assertEqual(list(struct.unpack("=%df" % len(mine), data)), mine)
        self.assertEqual(again.rc, 0, again)

    def test_no_statistic_selected_writes_neither_file(self):
        text = small(kc.base_namelist(), imoist=0, timax=6.0)
        for key in ("stat_w", "stat_u", "stat_v", "stat_rmw", "stat_pipert", "stat_prspert",
                    "stat_thpert", "stat_q", "stat_tke", "stat_km", "stat_kh", "stat_div",
                    "stat_rh", "stat_rhi", "stat_the", "stat_cloud", "stat_sfcprs", "stat_wsp",
                    "stat_cfl", "stat_vort", "stat_tmass", "stat_tmois", "stat_qmass",
                    "stat_tenerg", "stat_mo", "stat_tmf", "stat_pcn", "stat_qsrc"):
            text = kc.set_keys(text, **{key: 0})
        r = kc.run("nothing", 1, text)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(stat_out(r), 0)
        self.assertFalse(os.path.exists(os.path.join(r.folder, "ko5_stats.dat")))
        self.assertFalse(os.path.exists(os.path.join(r.folder, "ko5_stats.ctl")))
        self.assertEqual(stat_lines(r), [])


class Readers(unittest.TestCase):
    """GrADS and CDO read the descriptor as written and find the file's values."""

    @classmethod
    def setUpClass(cls):
        text = small(kc.base_namelist(), adapt_dt=1, bbc=3, iptra=1, npt=3, timax=18.0)
        cls.run_ = kc.run("readers", 1, text)

    def setUp(self):
        self.assertEqual(self.run_.rc, 0, self.run_)
        self.n = stat_out(self.run_)
        self.vals = values(self.run_)
        self.times = len(self.vals) // self.n
        self.assertEqual(self.times, 4)
        self.names = catalogue(self.run_.file("ko5_stats.ctl"))[2]

    def test_grads(self):
        if not shutil.which("grads"):
            self.skipTest("grads is not installed (Debian package grads; scripts/test installs"
                          " it): the descriptor is checked against GrADS only where it runs")
        script = ["'open ko5_stats.ctl'", "'set t 1 %d'" % self.times, "'set gxout print'",
                  "'set prnopts %.9g 1 1'"]
        for v in self.names:
            script += ["'d %s'" % v, "say result"]
        script.append("'quit'")
        with open(os.path.join(self.run_.folder, "check.gs"), "w") as f:
            f.write("\n".join(script) + "\n")
        p = subprocess.run(["grads", "-blc", "run check.gs"], cwd=self.run_.folder,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        blocks = p.stdout.split("Printing Grid -- ")[1:]
        self.assertEqual(len(blocks), self.n, p.stdout[-3000:])
        for j, (name, block) in enumerate(zip(self.names, blocks)):
            got = [float(x) for x in block.split("\n", 1)[1].split()[:self.times]]
            want = [self.vals[t * self.n + j] for t in range(self.times)]
            for g, w in zip(got, want):
                self.assertEqual(struct.unpack("=f", struct.pack("=f", g))[0], w, name)

    def test_cdo(self):
        if not shutil.which("cdo"):
            self.skipTest("cdo is not installed (Debian package cdo; scripts/test installs it):"
                          " the descriptor is checked against CDO only where it runs")
        p = subprocess.run(["cdo", "-s", "-f", "nc", "import_binary", "ko5_stats.ctl",
                            "stats.nc"], cwd=self.run_.folder, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        p = subprocess.run(["cdo", "-s", "showname", "stats.nc"], cwd=self.run_.folder,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.stdout.split(), self.names)
        p = subprocess.run(["cdo", "-s", "outputf,%.9g,1", "stats.nc"], cwd=self.run_.folder,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        got = [struct.unpack("=f", struct.pack("=f", float(x)))[0] for x in p.stdout.split()]
        self.assertEqual(got, self.vals)


class ProcessGrids(unittest.TestCase):
    def test_warm_bubble_statistics_do_not_depend_on_the_process_grid(self):
        # a moist warm bubble centred on the domain's centre, which is the corner of four
        # processes on 2 x 2: the symmetric fields put equal extremes on several processes
        text = small(kc.base_namelist(), timax=30.0, statfrq=12.0, dx=6250.0, dy=6250.0,
                     iorigin=1)
        ref = kc.run("bubble-1x1", 1, text)
        self.assertEqual(ref.rc, 0, ref)
        lines = stat_lines(ref)
        self.assertGreater(len(lines), 3 * 40)
        with open(os.path.join(ref.folder, "ko5_stats.dat"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 4 * stat_out(ref) * 3)  # 0, 12 and 24 s
        # the rising bubble: upward and (compensating) downward mass flux in the last record
        names = catalogue(ref.file("ko5_stats.ctl"))[2]
        last = values(ref)[-len(names):]
        self.assertGreater(last[names.index("tmfu")], 0.0)
        self.assertLess(last[names.index("tmfd")], 0.0)
        for nodex, nodey in ((2, 2), (4, 1)):
            with self.subTest(grid="%dx%d" % (nodex, nodey)):
                r = kc.run("bubble-%dx%d" % (nodex, nodey), 4,
                           kc.set_keys(text, nodex=nodex, nodey=nodey))
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(stat_lines(r), lines)
                with open(os.path.join(r.folder, "ko5_stats.dat"), "rb") as f:
                    self.assertEqual(f.read(), data)
                for rank in range(1, 4):
                    self.assertEqual(stat_lines(r, rank), [])


class BudgetRows(unittest.TestCase):
    """The budget rows (bud, asq, bsq: running sums of the terms of every process) of a
    moist column over the ocean mixed layer, under the surface layer and the boundary
    layer, are the same on 1 and 4 processes, bit for bit, with every other row."""

    CASES = [
        # periodic: the vapour the positive-definite fix adds (asqv) once differed at 230 s
        ("periodic", dict(), ["asqv"]),
        # open edges: the vapour through them (bsqv) as well
        ("open", dict(wbc=2, ebc=2, sbc=2, nbc=2, iwnd=2), ["asqv", "bsqv"]),
    ]

    @staticmethod
    def text(**keys):
        base = dict(nx=12, ny=12, nz=40, dx=1000.0, dy=1000.0, dz=37.5, ztop=1500.0, dtl=10.0,
                    timax=300.0, statfrq=10.0, tapfrq=900.0, timestats=0, wbc=1, ebc=1, sbc=1,
                    nbc=1, irdamp=0, isnd=12, iwnd=1, iinit=0, irandp=1, ptype=1, bbc=3,
                    isfcflx=1, sfcmodel=2, oceanmodel=2, ipbl=1, iturb=0, tsk0=303.0,
                    xland0=2.0)
        base.update(keys)
        return kc.set_keys(kc.base_namelist(), **base)

    def test_budget_rows_do_not_depend_on_the_process_grid(self):
        for name, keys, live in self.CASES:
            with self.subTest(case=name):
                ref = kc.run("budget-%s-1x1" % name, 1, self.text(**keys))
                self.assertEqual(ref.rc, 0, ref)
                names = catalogue(ref.file("ko5_stats.ctl"))[2]
                vals = values(ref)
                self.assertEqual(len(vals), 31 * len(names))  # 0 to 300 s every 10 s
                for row in live:  # the rows under test do change over the run
                    col = names.index(row)
                    self.assertTrue(any(vals[t * len(names) + col] != 0.0 for t in range(31)), row)
                for nodex, nodey in ((2, 2), (4, 1)):
                    r = kc.run("budget-%s-%dx%d" % (name, nodex, nodey), 4,
                               self.text(nodex=nodex, nodey=nodey, **keys))
                    self.assertEqual(r.rc, 0, r)
                    got = values(r)
                    self.assertEqual(len(got), len(vals))
                    diff = ["%s at %d s" % (names[n % len(names)], 10 * (n // len(names)))
                            for n in range(len(vals)) if got[n] != vals[n]]
                    self.assertEqual(diff, [], "%dx%d" % (nodex, nodey))
                    self.assertEqual(stat_lines(r), stat_lines(ref))


class Values(unittest.TestCase):
    def test_at_rest_mass_is_constant_and_the_winds_are_zero_at_the_first_point(self):
        # balanced, without subgrid mixing of the stratification (zero mixing lengths), the
        # surface dissipative heating and the mass adjustment
        text = small(kc.base_namelist(), iinit=0, iwnd=0, imoist=0, idiss=0, apmasscon=0,
                     iturb=3, l_h=0.0, lhref1=0.0, lhref2=0.0, l_inf=0.0, nodex=2, nodey=2)
        r = kc.run("rest", 4, text)
        self.assertEqual(r.rc, 0, r)
        names = catalogue(r.file("ko5_stats.ctl"))[2]
        n = len(names)
        vals = values(r)
        tmass = [vals[t * n + names.index("tmass")] for t in range(len(vals) // n)]
        self.assertEqual(len(tmass), 5)
        self.assertGreater(tmass[0], 0.0)
        self.assertEqual(set(tmass), {tmass[0]})
        for label in ("WMAX  ", "UMAX  ", "VMAX  ", "SUMAX ", "SVMAX "):
            got = [l for l in stat_lines(r) if l.startswith("  " + label + ":")]
            self.assertEqual(len(got), 5, label)
            for l in got:
                f = l.split()
                # label, colon, value, i, j, k of the maximum, then the same of the minimum
                self.assertEqual(float(f[2]), 0.0, l)
                self.assertEqual(f[3:6], ["1", "1", "1"], l)
                self.assertEqual(float(f[8]), 0.0, l)
                self.assertEqual(f[9:12], ["1", "1", "1"], l)

    def test_adaptive_step_every_step_records_the_step_that_follows(self):
        text = small(kc.base_namelist(), adapt_dt=1, statfrq=-1.0, timax=30.0, imoist=0)
        r = kc.run("adaptive-every-step", 1, text)
        self.assertEqual(r.rc, 0, r)
        names = catalogue(r.file("ko5_stats.ctl"))[2]
        self.assertEqual(names[0], "dt")
        n = len(names)
        vals = values(r)
        dts = [vals[t * n] for t in range(len(vals) // n)]
        times = [t for _, t in stamps(r)]
        self.assertEqual(len(dts), len(times))
        self.assertGreater(len(dts), 3)
        for k in range(1, len(times)):
            self.assertAlmostEqual(sum(dts[:k]), times[k], places=4)
        # the descriptor rewritten at the end with the true number of times
        self.assertIn("  re-writing GrADS stats descriptor file .... ", r.lines)
        tdef = catalogue(r.file("ko5_stats.ctl"))[0]
        self.assertEqual(int(tdef.split()[1]), len(times))


if __name__ == "__main__":
    kc.main()
