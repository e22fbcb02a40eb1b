"""The bulk surface layer end to end: bbc = 3, sfcmodel = 1 on 1 and 4 processes byte for byte
in every history file; fluxes of heat and moisture with the sign of the air-sea contrast; the
drag laws cecd 1 to 3; the land strip of initsfc = 2 with the table's properties; the
refusals of the surface start-up and of the land-use table, each on every process; the
skipped surface step after a restart read."""
import math
import os
import struct
import unittest

import ko5case as kc
import test_history as th
import test_restart as tr

STOP = "  Stopping KO5 .... "
SKIP = "  ... skipping sfc stuff ... "


def sounding(u=8.0, v=3.0, lapse=0.003, th0=300.0):
    """Dry file sounding: theta rising with lapse (K/m), a constant wind."""
    lines = ["1000.0 %.3f 0.0" % th0]
    lines += ["%.1f %.4f 0.0 %.4f %.4f" % (100.0 * k, th0 + lapse * 100.0 * k, u, v)
              for k in range(1, 61)]
    return {"input_sounding": "\n".join(lines) + "\n"}


def case(np=1, **keys):
    """8 x 8 x 20 columns, periodic, 10 steps of 3 s, history at 0, 15 and 30 s."""
    base = dict(nx=8, ny=8, nz=20, dx=500.0, dy=500.0, dz=100.0, dtl=3.0, timax=30.0,
                tapfrq=15.0, statfrq=15.0, wbc=1, ebc=1, sbc=1, nbc=1, bbc=3, sfcmodel=1,
                isfcflx=1, cecd=2, tsk0=305.0, lu0=16, iinit=0, isnd=7, imoist=1,
                timestats=0, idiss=0)
    base.update(keys)
    if np == 4:
        base.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **base)


def f32(x):
    return struct.unpack("=f", struct.pack("=f", x))[0]


def field(run, name, t=1, kind="s"):
    return th.field(run, kind, name, t)


def table_rows(path=kc.LANDUSE_TBL):
    """(season, category) -> the seven values of the repository's table."""
    with open(path) as f:
        lines = f.read().split("\n")
    out = {}
    for s, first in ((1, 3), (2, 37)):
        for c in range(1, 34):
            vals = lines[first + c - 1].split(",")
            out[(s, c)] = [float(x) for x in vals[1:8]]
    return out


def has_block(lines, block):
    n = len(block)
    return any(lines[i:i + n] == block for i in range(len(lines) - n + 1))


class ProcessGrids(unittest.TestCase):
    """A moist run over a land strip on one and four processes."""

    @classmethod
    def setUpClass(cls):
        keys = dict(initsfc=2, nx=16, dx=1000.0)
        cls.r1 = kc.run("sfc-grid-1", 1, case(1, **keys), files=sounding())
        cls.r4 = kc.run("sfc-grid-4", 4, case(4, **keys), files=sounding())

    def test_history_is_the_same_byte_for_byte(self):
        self.assertEqual(self.r1.rc, 0, self.r1)
        self.assertEqual(self.r4.rc, 0, self.r4)
        same_history(self, self.r1, self.r4)

    def test_settings_lines_on_the_printing_rank_only(self):
        block = ["", "  Settings used in this simulation:", "  isfcflx  =  1",
                 "  bbc      =  3", "  dosfcflx =  T", ""]
        self.assertTrue(has_block(self.r4.ranks[0].splitlines(), block), self.r4)
        for rank in (1, 2, 3):
            self.assertNotIn(block[1], self.r4.ranks[rank].splitlines())

    def test_the_moisture_budget_collects_the_surface_flux(self):
        # bud(8) on rank 0: the sum over the processes, the same on both process grids
        got = {}
        for np, r in ((1, self.r1), (4, self.r4)):
            got[np] = [float(l.split(":")[1]) for l in r.ranks[0].splitlines()
                       if l.startswith("  qsfc  :")]
        self.assertEqual(len(got[1]), 3, self.r1)
        self.assertEqual(got[1], got[4])
        # between the outputs at 15 and 30 s it grows by the time integral of rhof*qvflux
        flux = []
        for t in (2, 3):
            rho, qvf = field(self.r1, "rho", t), field(self.r1, "qvflux", t)
            flux.append(sum(a * b for a, b in zip(rho, qvf)) * 1000.0 * 500.0)
        want = 0.5 * (flux[0] + flux[1]) * 15.0
        self.assertGreater(want, 0.0)
        self.assertAlmostEqual((got[1][2] - got[1][1]) / want, 1.0, delta=0.02)

    def test_the_surface_moves_with_the_step(self):
        ust0, ust2 = field(self.r1, "ust", 1), field(self.r1, "ust", 3)
        self.assertTrue(all(u > 0.05 for u in ust2), ust2)
        self.assertNotEqual(ust0, ust2)


def same_history(test, r1, r4, kinds=("s", "u", "v", "w")):
    """Every record of r1 and r4 byte for byte."""
    for kind in kinds:
        ctl = th.Ctl(os.path.join(r1.folder, "ko5_%s.ctl" % kind))
        a = th.read_bytes(os.path.join(r1.folder, "ko5_%s.dat" % kind))
        b = th.read_bytes(os.path.join(r4.folder, "ko5_%s.dat" % kind))
        test.assertEqual(len(a), len(b))
        test.assertGreater(len(a), 0)
        size = 4 * ctl.nx * ctl.ny
        for t in range(ctl.nt):
            for name, n in ctl.vars:
                at = (t * ctl.per_time + ctl.first(name)) * size
                end = at + max(n, 1) * size
                test.assertEqual(a[at:end], b[at:end], (kind, name, t))


class DryBoundaryLayer(unittest.TestCase):
    """A dry column heated from below: warm water (310 K) under a stable sounding
    (5 K/km) with a mean wind, TKE closure, 450 steps of 2 s; on four processes the first
    150 steps, whose history opens the one of one process byte for byte."""

    DZ, DT_OUT = 20.0, 150.0

    @classmethod
    def setUpClass(cls):
        keys = dict(nx=8, ny=8, nz=40, dx=100.0, dy=100.0, dz=cls.DZ, dtl=2.0, timax=900.0,
                    tapfrq=cls.DT_OUT, statfrq=cls.DT_OUT, imoist=0, cecd=1, cnstcd=0.0011,
                    cnstce=0.0011, tsk0=310.0, iturb=1, idiss=0)
        snd = sounding(u=5.0, v=0.0, lapse=0.005)
        cls.r1 = kc.run("sfc-cbl-1", 1, case(1, **keys), files=snd, timeout=300)
        cls.r4 = kc.run("sfc-cbl-4", 4, case(4, **dict(keys, timax=2 * cls.DT_OUT)), files=snd,
                        timeout=300)

    def test_bit_identical_on_one_and_four_processes(self):
        self.assertEqual(self.r1.rc, 0, self.r1)
        self.assertEqual(self.r4.rc, 0, self.r4)
        opening = th.read_bytes(os.path.join(self.r4.folder, "ko5_s.dat"))
        whole = th.read_bytes(os.path.join(self.r1.folder, "ko5_s.dat"))
        ctl = th.Ctl(os.path.join(self.r1.folder, "ko5_s.ctl"))
        self.assertEqual(len(opening) * ctl.nt, 3 * len(whole))  # outputs at 0, 150 and 300 s
        for t in range(3):
            for name, n in ctl.vars:
                at = (t * ctl.per_time + ctl.first(name)) * 4 * ctl.nx * ctl.ny
                end = at + max(n, 1) * 4 * ctl.nx * ctl.ny
                self.assertEqual(opening[at:end], whole[at:end], (name, t))

    def test_the_column_gains_the_surface_heat(self):
        r = self.r1
        self.assertEqual(r.rc, 0, r)
        ctl = th.Ctl(os.path.join(r.folder, "ko5_s.ctl"))
        mean = lambda v: sum(v) / len(v)
        energy, flux = [], []
        for t in range(1, ctl.nt + 1):
            e = 0.0
            for k in range(1, ctl.nz + 1):
                rho, theta = th.field(r, "s", "rho", t, k), th.field(r, "s", "th", t, k)
                e += mean([a * b for a, b in zip(rho, theta)]) * self.DZ
            energy.append(e)
            rho1, thf = th.field(r, "s", "rho", t, 1), th.field(r, "s", "thflux", t)
            self.assertTrue(all(x > 0.0 for x in thf), thf)
            flux.append(mean([a * b for a, b in zip(rho1, thf)]))
        gained = 0.0
        for n in range(1, ctl.nt):
            gained += 0.5 * (flux[n - 1] + flux[n]) * self.DT_OUT
            self.assertAlmostEqual((energy[n] - energy[0]) / gained, 1.0, delta=0.02)
        # the flux weakens as the air warms
        self.assertLess(flux[-1], flux[0])


class OceanMixedLayer(unittest.TestCase):
    """Water under dry air at its own temperature, no radiation scheme: the sea loses its
    longwave emission (about 450 W/m2), the latent and the sensible heat, some 1.4e-5 K a
    step over 50 m, below half of one 4-byte step of 300 K. The heat content of the layer
    relative to the starting profile, A = (T - T0 + gamma (h - h0)) h - gamma h^2 / 2,
    changes by the time integral of Q = (-hfx - lh - emiss sigma T^4) / 4.2e6 with
    lh = qfx (3134708 - 2320 T) (the trapezoid rule over the outputs, 400 steps of 3 s),
    while the wind deepens the layer."""

    GAMMA, H0, T0, DT_OUT = 0.14, 50.0, 300.0, 200.0

    @classmethod
    def setUpClass(cls):
        keys = dict(sfcmodel=2, oceanmodel=2, lu0=16, tsk0=cls.T0, oml_hml0=cls.H0,
                    oml_gamma=cls.GAMMA, timax=1200.0, tapfrq=cls.DT_OUT, statfrq=cls.DT_OUT)
        cls.r = kc.run("sfc-oml", 1, case(1, **keys), files=sounding(u=8.0, v=0.0, lapse=0.003),
                       timeout=3000)

    def test_the_layer_loses_the_surface_heat(self):
        r = self.r
        self.assertEqual(r.rc, 0, r)
        emiss = table_rows()[(1, 16)][2]
        ctl = th.Ctl(os.path.join(r.folder, "ko5_s.ctl"))
        mean = lambda v: sum(v) / len(v)
        g, h0, t0 = self.GAMMA, self.H0, self.T0
        heat, flux = [], []
        for t in range(1, ctl.nt + 1):
            tml, hml, hfx, qfx = (field(r, name, t) for name in ("tml", "hml", "hfx", "qfx"))
            heat.append(mean([(a - t0 + g * (h - h0)) * h - 0.5 * g * h * h
                              for a, h in zip(tml, hml)]))
            flux.append(mean([(-q - e * (3134708.0 - 2320.0 * a) - emiss * 5.67051e-8 * a ** 4)
                              / 4.2e6 for a, q, e in zip(tml, hfx, qfx)]))
        self.assertEqual(len(heat), 7)
        self.assertGreater(mean(field(r, "hml", ctl.nt)), h0)  # the wind deepens the layer
        lost = 0.0
        for n in range(1, ctl.nt):
            lost += 0.5 * (flux[n - 1] + flux[n]) * self.DT_OUT
        print("heat content change %.5g K m, flux integral %.5g K m" % (heat[-1] - heat[0], lost))
        self.assertLess(lost, -0.1)
        self.assertAlmostEqual((heat[-1] - heat[0]) / lost, 1.0, delta=0.03)
        self.assertLess(max(field(r, "tml", ctl.nt)), t0)


class FluxSigns(unittest.TestCase):
    def test_heat_and_moisture_follow_the_air_sea_contrast(self):
        # theta of the lowest level is near 300.15 K; the air of the sounding is dry, so
        # water at either temperature evaporates into it
        for tsk, sign_t in ((305.0, 1), (295.0, -1)):
            with self.subTest(tsk=tsk):
                r = kc.run("sfc-sign-%d" % tsk, 1, case(tsk0=tsk), files=sounding())
                self.assertEqual(r.rc, 0, r)
                for t in (2, 3):
                    thf, qvf = field(r, "thflux", t), field(r, "qvflux", t)
                    self.assertTrue(all(sign_t * x > 0 for x in thf), thf)
                    self.assertTrue(all(x > 0 for x in qvf), qvf)
                hfx = field(r, "thflux", 3)
                self.assertTrue(all(abs(x) > 1e-3 for x in hfx), hfx)


class DragLaws(unittest.TestCase):
    def test_cecd_1_to_3_over_water(self):
        for cecd in (1, 2, 3):
            with self.subTest(cecd=cecd):
                r = kc.run("sfc-cecd-%d" % cecd, 1, case(cecd=cecd, cnstcd=0.0015,
                                                            cnstce=0.0012),
                           files=sounding(u=12.0, v=5.0))
                self.assertEqual(r.rc, 0, r)
                cd, ch = field(r, "cd", 3), field(r, "ch", 3)
                u10, v10 = field(r, "u10", 3), field(r, "v10", 3)
                znt = field(r, "znt", 3)
                for n in range(len(cd)):
                    s10 = math.hypot(u10[n], v10[n])
                    self.assertGreater(s10, 5.0)
                    if cecd == 1:
                        self.assertEqual(cd[n], f32(0.0015))
                        self.assertEqual(ch[n], f32(0.0012))
                    elif cecd == 2:
                        self.assertAlmostEqual(cd[n], 1.1e-3 + 4.0e-5 * s10, delta=1e-7)
                        self.assertAlmostEqual(ch[n], cd[n], delta=1e-7)
                    else:
                        want = min(max(1.0e-3 + 7.0e-5 * (s10 - 5.0), 1.0e-3), 2.4e-3)
                        self.assertAlmostEqual(cd[n], want, delta=1e-7)
                        self.assertEqual(ch[n], f32(1.2e-3))
                    # the roughness solves the neutral log law of the drag
                    z0 = 10.0 / (math.exp(0.4 / math.sqrt(cd[n])) - 1.0)
                    self.assertAlmostEqual(znt[n] / z0, 1.0, delta=1e-4)


class LandStrip(unittest.TestCase):
    def test_initsfc_2_makes_the_middle_quarter_land(self):
        # 20 columns of 5 km: centres 2.5 .. 97.5 km, land from 37.5 to 62.5 km inclusive
        r = kc.run("sfc-strip", 4, case(4, initsfc=2, nx=20, ny=8, dx=5000.0, dy=5000.0,
                                        timax=0.0, sfcmodel=1), files=sounding())
        self.assertEqual(r.rc, 0, r)
        rows = table_rows()
        lu, xl, tsk = field(r, "lu"), field(r, "xland"), field(r, "tsk")
        mav, znt = field(r, "mavail"), field(r, "znt")
        for j in range(8):
            for i in range(20):
                n = j * 20 + i
                x = 2.5 + 5.0 * i
                land = 37.5 <= x <= 62.5
                self.assertEqual(lu[n], 18.0 if land else 16.0, (i, j))
                self.assertEqual(xl[n], 1.0 if land else 2.0, (i, j))
                self.assertEqual(tsk[n], 280.0 if land else 287.0, (i, j))
                c = 18 if land else 16
                self.assertEqual(mav[n], f32(rows[(1, c)][1]), (i, j))
                if land:  # over water the first step has solved the roughness already
                    self.assertEqual(znt[n], f32(f32(rows[(1, c)][3]) / f32(100.0)), (i, j))
        self.assertEqual(sum(1 for n in range(20) if lu[n] == 18.0), 6)


def bad_table(kind):
    with open(kc.LANDUSE_TBL) as f:
        lines = f.read().split("\n")
    if kind == "short":
        return "\n".join(lines[:50]) + "\n"
    if kind == "malformed":
        lines[10] = "7, 17.0, 0.30, abc, 40.0, 4.0, 0.0, 0.0"
    if kind == "undefined":
        lines[3 + 19] = "20, 0.0, 0.30, 0.95, 40.0, 4.0, 0.0, 0.0"
    return "\n".join(lines)


class Refusals(unittest.TestCase):
    """Each refusal stops every process with its message (on 4 processes)."""

    def check(self, name, keys, block, files=None, landuse=True):
        r = kc.run("sfc-refuse-" + name, 4, case(4, timax=0.0, **keys),
                   files=dict(sounding(), **(files or {})), landuse=landuse)
        self.assertNotEqual(r.rc, 0, r)
        self.assertTrue(has_block(r.lines, block), r)
        self.assertNotIn("Program terminated normally:  myid= 0", r.out, r)
        return r

    def test_surface_start_up(self):
        warn = lambda w: ["", w, "", STOP, ""]
        lu = ["", "  Invalid value for lu_index ", "", "    lu_index must be between 1 and 33 ",
              "    (see LANDUSE.TBL for more info) ", "", STOP, ""]
        cases = [
            ("tsk", dict(tsk0=50.0), warn("  WARNING:  tsk is less than 100 K ")),
            # sfcmodel 4 runs the land model on tmn as well
            ("tmn", dict(sfcmodel=4, tmn0=50.0, lu0=18), warn("  WARNING:  tmn is less than 100 K ")),
            ("lu-zero-landmodel", dict(sfcmodel=4, lu0=0, tmn0=290.0), None),
            ("lu40", dict(sfcmodel=2, lu0=40), lu),
            ("lu-negative", dict(lu0=-1), lu),
            ("season", dict(season=0), ["", "  season =  0", "", "  season must have a value of 1 or 2 ",
                                        "", STOP, ""]),
        ]
        for name, keys, block in cases:
            with self.subTest(case=name):
                if block is None:
                    r = kc.run("sfc-ok-" + name, 1, case(1, timax=0.0, **keys), files=sounding())
                    self.assertEqual(r.rc, 0, r)
                    continue
                self.check(name, keys, block)

    def test_sfcmodel_2_with_lu0_0_is_refused_after_the_table(self):
        lu = ["", "  Invalid value for lu_index ", "", "    lu_index must be between 1 and 33 "]
        self.check("lu0-sfclay", dict(sfcmodel=2, lu0=0), lu)

    def test_land_use_table(self):
        opening = ["", "  There was an error opening the LANDUSE.TBL file ", "",
                   "  Please make sure that LANDUSE.TBL is in the same directory ",
                   "  as ko5.exe ... it is distributed with KO5 in the \"run\" directory ", ""]
        self.check("missing", {}, opening, landuse=False)
        r = self.check("short", {}, [""], files={"LANDUSE.TBL": bad_table("short")})
        self.assertIn("  LANDUSE.TBL: the file ends after record 50; it needs two header records"
                      " and, per season, a title and 33 rows ", r.lines, r)
        r = self.check("malformed", {}, [""], files={"LANDUSE.TBL": bad_table("malformed")})
        self.assertIn("  LANDUSE.TBL: record 11 does not hold a category number and seven"
                      " numbers ", r.lines, r)
        # an undefined row stops the run only where a column uses it
        r = self.check("undefined", dict(lu0=20), ["  category not found "],
                       files={"LANDUSE.TBL": bad_table("undefined")})
        self.assertGreaterEqual(r.count("  category not found "), 1, r)
        ok = kc.run("sfc-undefined-unused", 1, case(1, timax=0.0, lu0=19),
                    files=dict(sounding(), **{"LANDUSE.TBL": bad_table("undefined")}))
        self.assertEqual(ok.rc, 0, ok)


class Restart(unittest.TestCase):
    def test_the_surface_step_is_skipped_after_a_restart_read(self):
        keys = dict(timax=30.0, rstfrq=15.0, restart_filetype=2, tapfrq=15.0,
                    restart_reset_frqtim=True)
        a = kc.run("sfc-rst-A", 4, case(4, **keys), files=sounding())
        self.assertEqual(a.rc, 0, a)
        self.assertEqual(a.count(SKIP), 0, a)
        # sounding copied too: the restart folder gets the set of the first restart time
        text = case(4, **dict(keys, irst=1, rstnum=1))
        real_run = kc.run

        def run_with_sounding(name, np, text, files=None, **kw):
            return real_run(name, np, text, files=sounding(), **kw)

        kc.run = run_with_sounding
        try:
            b = tr.run_with_set("sfc-rst-B", 4, text, a.folder, tr.set_names(2, 1, 4))
        finally:
            kc.run = real_run
        self.assertEqual(b.rc, 0, b)
        self.assertEqual(b.count(SKIP), 1, b)
        self.assertIn(SKIP, b.ranks[0].splitlines())
        for rank in (1, 2, 3):
            self.assertNotIn(SKIP, b.ranks[rank].splitlines())
        # the restored surface stands as the restart left it
        for name in ("ust", "thflux", "qvflux", "znt", "u10"):
            self.assertEqual(field(a, name, 2), field(b, name, 1), name)


if __name__ == "__main__":
    kc.main()
