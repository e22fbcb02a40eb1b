"""Lagrangian parcels end to end: the parcel file is the same on every process grid, parcels
move with a uniform wind the right distance and wrap at the edges, lost parcels hold -1.0e30
in every column, and the descriptor names the file's columns (and GrADS reads it)."""
import os
import re
import shutil
import struct
import subprocess
import unittest

import ko5case as kc

MISSING = struct.unpack("=f", struct.pack("=f", -1.0e30))[0]
NPARCELS = 36000  # the seeding lattice: 60 x 60 points 2 km apart on 10 levels


def namelist(**keys):
    base = dict(iprcl=1, nparcels=NPARCELS, prclfrq=-1.0, timax=30.0, tapfrq=900.0,
                statfrq=-1.0, timestats=0, timeformat=1)
    base.update(keys)
    return kc.set_keys(kc.base_namelist(), **base)


def switches(on):
    names = ["prcl_th", "prcl_t", "prcl_prs", "prcl_ptra", "prcl_q", "prcl_nc", "prcl_km",
             "prcl_kh", "prcl_tke", "prcl_dbz", "prcl_b", "prcl_vpg", "prcl_vort", "prcl_rho",
             "prcl_qsat", "prcl_sfc"]
    return {n: (1 if on else 0) for n in names}


def npvals(r):
    for l in r.lines:
        m = re.match(r"^\s*npvals\s+=\s+(\d+)$", l)
        if m:
            return int(m.group(1))
    raise AssertionError("no npvals line\n%r" % r)


def records(r, nv):
    """Every record of the parcel file as a list of columns of NPARCELS values."""
    with open(os.path.join(r.folder, "ko5_pdata.dat"), "rb") as f:
        data = f.read()
    size = 4 * nv * NPARCELS
    assert len(data) % size == 0, len(data)
    out = []
    for n in range(len(data) // size):
        vals = struct.unpack("=%df" % (nv * NPARCELS), data[n * size:(n + 1) * size])
        out.append([vals[v * NPARCELS:(v + 1) * NPARCELS] for v in range(nv)])
    return out


def lattice(n):
    """Lattice indices (i, j, k) of parcel n (0-based)."""
    return n % 60, (n // 60) % 60, n // 3600


def pdata_bytes(r):
    with open(os.path.join(r.folder, "ko5_pdata.dat"), "rb") as f:
        return f.read()


class Decomposition(unittest.TestCase):
    """A warm bubble with every column the physics offers: the same file on 1x1, 2x2, 4x1."""

    def check_grids(self, name, steps, **keys):
        text = namelist(**keys)
        runs = []
        for np, nodex, nodey in ((1, 1, 1), (4, 2, 2), (4, 4, 1)):
            r = kc.run("%s-%dx%d" % (name, nodex, nodey), np,
                       kc.set_keys(text, nodex=nodex, nodey=nodey))
            self.assertEqual(r.rc, 0, r)
            runs.append(r)
        first = pdata_bytes(runs[0])
        for r in runs[1:]:
            self.assertTrue(pdata_bytes(r) == first, "parcel file differs: %s" % r.folder)
        nv = npvals(runs[0])
        recs = records(runs[0], nv)
        self.assertEqual(len(recs), steps + 1)
        return nv, recs

    def check_owned_and_lost(self, recs, nv):
        # 16 x 16 columns 2 km apart: lattice columns i, j = 0..16 lie in the domain (16 on
        # its east and north edges), the others outside
        for rec in recs:
            for n in range(0, NPARCELS, 7):
                i, j, k = lattice(n)
                inside = i <= 16 and j <= 16
                col = [rec[v][n] for v in range(nv)]
                if inside:
                    self.assertTrue(all(c != MISSING for c in col), (n, col))
                else:
                    self.assertTrue(all(c == MISSING for c in col), (n, col))

    def test_acoustic_substeps(self):
        keys = switches(True)
        keys.update(psolver=3, iptra=1, npt=2)
        nv, recs = self.check_grids("sub", 5, **keys)
        # x y z u v w th t prs pt1 pt2 qv qc qr kmh kmv khh khv tke b vpg zv rho qsl znt ust
        self.assertEqual(nv, 26)
        self.check_owned_and_lost(recs, nv)
        self.assertTrue(all(v > 0.0 for v in recs[-1][24][:17]))  # roughness length
        # parcels seeded above the 5 km lid sit on it after the first step, where the
        # vertical pressure-gradient acceleration cancels the buoyancy exactly
        for n in range(5 * 3600, NPARCELS, 3):
            i, j, k = lattice(n)
            if i <= 16 and j <= 16:
                self.assertEqual(recs[1][2][n], 5000.0)
                self.assertEqual(recs[1][19][n] + recs[1][20][n], 0.0, n)

    def test_no_substeps(self):
        keys = switches(True)
        keys.update(psolver=1, dtl=1.0, timax=3.0)
        nv, recs = self.check_grids("nosub", 3, **keys)
        self.assertEqual(nv, 24)
        self.check_owned_and_lost(recs, nv)


class UniformWind(unittest.TestCase):
    """10 m/s everywhere, periodic edges, no perturbation, free-slip ground: every parcel
    advances 60 m per 6 s step and re-enters at the west edge."""

    @classmethod
    def setUpClass(cls):
        keys = switches(False)
        keys.update(sfcmodel=0, bbc=1, imoist=0, iturb=0, iinit=0, iwnd=6, irdamp=0,
                    wbc=1, ebc=1, sbc=1, nbc=1, timax=60.0)
        text = namelist(**keys)
        cls.runs = [kc.run("uniform-np1", 1, text),
                    kc.run("uniform-np4", 4, kc.set_keys(text, nodex=2, nodey=2))]

    def setUp(self):
        for r in self.runs:
            self.assertEqual(r.rc, 0, r)

    def test_distance_and_wrap(self):
        r = self.runs[0]
        self.assertEqual(npvals(r), 6)
        recs = records(r, 6)
        self.assertEqual(len(recs), 11)
        minx, maxx = -16000.0, 16000.0
        for n in range(0, NPARCELS, 5):
            i, j, k = lattice(n)
            if i > 16 or j > 16:
                continue
            x0, y0, z0 = recs[0][0][n], recs[0][1][n], recs[0][2][n]
            for t, rec in enumerate(recs):
                want = x0 + 60.0 * t
                if want > maxx:
                    want -= maxx - minx
                self.assertAlmostEqual(rec[0][n], want, delta=0.02, msg=(n, t))
                self.assertAlmostEqual(rec[1][n], y0, delta=1e-3, msg=(n, t))
                # seeded above the lid (5 km): at the lid after the first step
                zt = z0 if t == 0 else min(z0, 5000.0)
                self.assertAlmostEqual(rec[2][n], zt, delta=1e-3, msg=(n, t))
                self.assertAlmostEqual(rec[3][n], 10.0, delta=1e-4, msg=(n, t))
                self.assertAlmostEqual(rec[4][n], 0.0, delta=1e-4, msg=(n, t))
                self.assertAlmostEqual(rec[5][n], 0.0, delta=1e-4, msg=(n, t))
        # the parcel seeded on the east edge moved first and re-entered in the west
        self.assertEqual(recs[0][0][16], maxx)
        self.assertAlmostEqual(recs[1][0][16], minx + 60.0, delta=0.02)

    def test_same_file_on_four_processes(self):
        self.assertTrue(pdata_bytes(self.runs[0]) == pdata_bytes(self.runs[1]))

    def test_descriptor(self):
        lines = self.runs[0].file("ko5_pdata.ctl").split("\n")
        want = [
            "dset ^ko5_pdata.dat" + " " * 57,
            "undef -1.0e30",
            "title ctl file for pdata.dat",
            "xdef      36000 linear 1 1",
            "ydef          1 linear 1 1",
            "zdef          1 linear 1 1",
            None,
            "vars      6",
            "x        1 99 x (m)                         ",
            "y        1 99 y (m)                         ",
            "z        1 99 z (m)                         ",
            "u        1 99 u (m/s)                       ",
            "v        1 99 v (m/s)                       ",
            "w        1 99 w (m/s)                       ",
            "endvars",
            "",
        ]
        self.assertEqual(len(lines), len(want), lines)
        for got, w in zip(lines, want):
            if w is not None:
                self.assertEqual(got, w)
        # parcels every step: planned without a count, named as written (0 to 60 s by 6 s)
        self.assertRegex(lines[6], r"^tdef         11 linear .{15}     1MN$")
        self.assertEqual(len(records(self.runs[0], 6)), 11)


class Restart(unittest.TestCase):
    """A run continued from a restart set writes the parcel records after it that the
    uninterrupted run writes, from the restored record number on."""

    def test_continuation(self):
        keys = switches(True)
        keys.update(iptra=1, npt=2, dx=16000.0, dy=16000.0, iorigin=1, timax=24.0,
                    prclfrq=6.0, rstfrq=12.0, restart_filetype=2, restart_reset_frqtim=False,
                    nodex=2, nodey=2)
        a = kc.run("restart-A", 4, namelist(**keys))
        self.assertEqual(a.rc, 0, a)
        files = ["ko5_rst_000001%s" % s for s in ("_x.dat", "_s.dat", "_u.dat", "_v.dat",
                                                   "_w.dat")]
        real_makedirs = os.makedirs

        def makedirs(d, *args, **kw):
            real_makedirs(d, *args, **kw)
            for f in files:
                shutil.copy(os.path.join(a.folder, f), d)
        kc.os.makedirs = makedirs
        try:
            b = kc.run("restart-B", 4, namelist(**dict(keys, irst=1, rstnum=1)))
        finally:
            kc.os.makedirs = real_makedirs
        self.assertEqual(b.rc, 0, b)
        self.assertIn("  NOTE:  skipping parcel_write ", b.lines)
        nv = npvals(a)
        size = 4 * nv * NPARCELS
        da, db = pdata_bytes(a), pdata_bytes(b)
        self.assertEqual(len(da), 5 * size)  # 0, 6, 12, 18, 24 s
        self.assertEqual(len(db), 5 * size)  # records 4 and 5 written by the continuation
        self.assertTrue(da[3 * size:] == db[3 * size:])


class Readers(unittest.TestCase):
    """GrADS opens the descriptor, finds the file's values and shows lost parcels missing."""

    @classmethod
    def setUpClass(cls):
        keys = switches(False)
        keys.update(prcl_th=1, prcl_b=1, prcl_vpg=1, prclfrq=12.0, timax=36.0)
        cls.run_ = kc.run("readers", 1, namelist(**keys))

    def test_descriptor_time_axis(self):
        self.assertEqual(self.run_.rc, 0, self.run_)
        text = self.run_.file("ko5_pdata.ctl")
        self.assertRegex(text, r"\ntdef          4 linear .{15}     1MN\n")
        self.assertIn("\nvars      9\n", text)
        self.assertIn("\nb        1 99 buoyancy (m/s^2)              \n", text)
        self.assertIn("\nvpg      1 99 vert. pres. grad. (m/s^2)     \n", text)
        self.assertEqual(len(records(self.run_, 9)), 4)

    def test_grads(self):
        self.assertEqual(self.run_.rc, 0, self.run_)
        if not shutil.which("grads"):
            self.skipTest("grads is not installed (Debian package grads; scripts/test installs"
                          " it): the descriptor is checked against GrADS only where it runs")
        recs = records(self.run_, 9)
        inside, lost = 489, 18  # lattice (8, 8, 0), inside; (17, 0, 0), outside
        script = ["'open ko5_pdata.ctl'", "'set t 4'"]
        for p in (inside, lost):
            for v in ("x", "th", "const(x,7,-u)"):
                script += ["'set x %d'" % p, "'d %s'" % v, "say result"]
        script.append("'quit'")
        with open(os.path.join(self.run_.folder, "check.gs"), "w") as f:
            f.write("\n".join(script) + "\n")
        p = subprocess.run(["grads", "-blc", "run check.gs"], cwd=self.run_.folder,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        vals = re.findall(r"Result value = (\S+)", p.stdout)
        self.assertEqual(len(vals), 6, p.stdout[-3000:])
        got = [float(v) for v in vals]
        x, th = recs[3][0][inside - 1], recs[3][6][inside - 1]
        self.assertAlmostEqual(got[0], x, delta=abs(x) * 1e-5 + 1e-3)
        self.assertAlmostEqual(got[1], th, delta=abs(th) * 1e-5)
        self.assertAlmostEqual(got[2], x, delta=abs(x) * 1e-5 + 1e-3)  # defined: kept
        self.assertEqual(got[5], 7.0)  # missing: replaced


if __name__ == "__main__":
    kc.main()
