"""Surface-layer schemes, slab land and ocean mixed layer end to end: moist runs with bbc = 3
and oceanmodel = 2 for sfcmodel 2, 3 and 4 under a table of thermal-roughness options, over
a land strip between water (cold surfaces, a 15 m/s wind) and over warm land and warm water,
write the same history file on 1 process and on 4 (2x2 or 4x1); the refusals of the ocean
start-up and of the surface schemes stop every process."""
import os
import struct
import unittest

import ko5case as kc

LAYOUTS = ((1, 1), (2, 2), (4, 1))
SURFACE_FIELDS = ("ust", "znt", "hfx", "qfx", "tsk", "tslb1", "tslb2", "tslb3", "tslb4",
                  "tslb5", "tml", "hml", "u10", "t2", "q2", "zol", "mol", "br")

GEOMETRIES = {
    # initsfc 2: land (280 K) across the middle quarter in x, water (287 K) elsewhere
    "strip": dict(initsfc=2),
    "warmland": dict(initsfc=1, lu0=18, xland0=1.0, tsk0=310.0, tmn0=305.0),
    "warmwater": dict(initsfc=1, lu0=16, xland0=2.0, tsk0=305.0, tmn0=304.0),
}
# (sfcmodel, isftcflx, iz0tlnd, geometries)
CASES = (
    (2, 0, 0, ("strip", "warmland", "warmwater")),
    (2, 1, 1, ("strip",)),
    (2, 2, 0, ("strip", "warmwater")),
    (3, 0, 0, ("strip", "warmland", "warmwater")),
    (3, 1, 0, ("strip",)),
    (3, 2, 1, ("strip", "warmland", "warmwater")),
    (4, 0, 0, ("strip",)),
)
# sfcmodel 4 sets no cpmm: the kinematic surface fluxes the driver forms from hfx / cpmm
# must come out as zero, not as non-numbers, under the subgrid closure that uses them.
SFCMODEL4 = dict(output_sfcflx=1)


def case_text(sfcmodel, isftcflx, iz0tlnd, geometry, nodex=1, nodey=1, **extra):
    keys = dict(bbc=3, isfcflx=1, sfcmodel=sfcmodel, oceanmodel=2, ipbl=0, iwnd=5,
                isftcflx=isftcflx, iz0tlnd=iz0tlnd, timax=60.0, tapfrq=60.0, timestats=0,
                nodex=nodex, nodey=nodey)
    keys.update(GEOMETRIES[geometry])
    if sfcmodel == 4:
        keys.update(SFCMODEL4)
    keys.update(extra)
    return kc.set_keys(kc.base_namelist(), **keys)


class Ctl:
    """Variables of a history descriptor, with their record offsets."""

    def __init__(self, path):
        with open(path) as f:
            lines = f.read().split("\n")
        get = lambda key: next(l for l in lines if l.startswith(key + " "))
        self.nx = int(get("xdef").split()[1])
        self.ny = int(get("ydef").split()[1])
        start = next(i for i, l in enumerate(lines) if l.startswith("vars ")) + 1
        end = lines.index("endvars")
        self.vars = [(l[:8].rstrip(), int(l[8:16])) for l in lines[start:end]]
        self.per_time = sum(max(n, 1) for _, n in self.vars)

    def records(self):
        """(name, record from 0 within one time) for every level of every variable."""
        off = 0
        for v, n in self.vars:
            for _ in range(max(n, 1)):
                yield v, off
                off += 1

    def first(self, name):
        return next(off for v, off in self.records() if v == name)


def read_field(run, ctl, name, t):
    size = 4 * ctl.nx * ctl.ny
    with open(os.path.join(run.folder, "ko5_s.dat"), "rb") as f:
        f.seek(((t - 1) * ctl.per_time + ctl.first(name)) * size)
        return struct.unpack("=%df" % (ctl.nx * ctl.ny), f.read(size))


def differing(a, b, ctl):
    """Names of the variables whose records differ between two history files."""
    size = 4 * ctl.nx * ctl.ny
    with open(os.path.join(a.folder, "ko5_s.dat"), "rb") as f:
        da = f.read()
    with open(os.path.join(b.folder, "ko5_s.dat"), "rb") as f:
        db = f.read()
    if len(da) != len(db):
        return {"<length>"}
    names = dict((off, v) for v, off in ctl.records())
    out = set()
    for r in range(len(da) // size):
        if da[r * size:(r + 1) * size] != db[r * size:(r + 1) * size]:
            out.add(names[r % ctl.per_time])
    return out


class Layouts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # each set-up on one process and on one of the others, taken in turn down the table
        # (every sfcmodel meets both)
        cls.runs = {}
        combos = [(c[:3], geo) for c in CASES for geo in c[3]]
        for n, (options, geo) in enumerate(combos):
            for nodex, nodey in (LAYOUTS[0], LAYOUTS[1 + n % 2]):
                key = options + (geo, nodex, nodey)
                text = case_text(*options, geo, nodex, nodey)
                cls.runs[key] = kc.run("sfc%d-%d-%d-%s-%dx%d" % key, nodex * nodey, text)

    def test_bit_identical_on_every_process_grid(self):
        for key, r in sorted(self.runs.items()):
            with self.subTest(case=key):
                self.assertEqual(r.rc, 0, r)
                if key[4:] == (1, 1):
                    continue
                ref = self.runs[key[:4] + (1, 1)]
                ctl = Ctl(os.path.join(ref.folder, "ko5_s.ctl"))
                names = [v for v, _ in ctl.vars]
                for name in SURFACE_FIELDS:
                    if key[0] != 4 or name != "tsk":
                        self.assertIn(name, names)
                bad = differing(ref, r, ctl)
                self.assertEqual(bad, set(), key)

    def test_surface_state_evolves_as_the_schemes_say(self):
        for key, r in sorted(self.runs.items()):
            sfcmodel, isft, iz0t, geo, nodex, nodey = key
            if (nodex, nodey) != (1, 1):
                continue
            with self.subTest(case=key):
                self.assertEqual(r.rc, 0, r)
                ctl = Ctl(os.path.join(r.folder, "ko5_s.ctl"))
                xland = read_field(r, ctl, "xland", 2)
                land = [n for n, x in enumerate(xland) if x < 1.5]
                water = [n for n, x in enumerate(xland) if x > 1.5]
                self.assertEqual(bool(land), geo != "warmwater")
                self.assertEqual(bool(water), geo != "warmland")
                fields = [n for n in SURFACE_FIELDS if sfcmodel != 4 or n != "tsk"]
                f0 = dict((n, read_field(r, ctl, n, 1)) for n in fields)
                f1 = dict((n, read_field(r, ctl, n, 2)) for n in fields)
                if sfcmodel == 4:  # the skin follows the top soil layer and the ocean
                    f0["tsk"], f1["tsk"] = f0["tslb1"], f1["tslb1"]
                # the land model moves the skin and soil temperature, not the deep layer
                for n in land:
                    self.assertNotEqual(f1["tsk"][n], f0["tsk"][n])
                    self.assertNotEqual(f1["tslb1"][n], f0["tslb1"][n])
                    self.assertEqual(f1["tslb5"][n], f0["tslb5"][n])
                    self.assertEqual(f1["tml"][n], f0["tml"][n])
                    self.assertEqual(f1["hml"][n], f0["hml"][n])
                # the ocean only deepens, and sets tsk to tml; soil untouched over water
                for n in water:
                    self.assertGreaterEqual(f1["hml"][n], 50.0)
                    if sfcmodel != 4:
                        self.assertEqual(f1["tsk"][n], f1["tml"][n])
                    self.assertEqual(f1["tslb1"][n], f0["tslb1"][n])
                if sfcmodel == 4:
                    continue  # no surface-layer scheme: ust and znt as started
                floor = 0.1 if sfcmodel == 2 else 0.001
                for n in land:
                    self.assertGreaterEqual(f1["ust"][n], floor)
                    self.assertGreaterEqual(f1["hfx"][n], -250.0)
                for n in water:
                    self.assertGreater(f1["ust"][n], 0.0)
                    if isft != 0:
                        self.assertTrue(1.27e-7 * 0.9999 <= f1["znt"][n] <= 2.85e-3 * 1.0001)
                    self.assertGreaterEqual(f1["qfx"][n], 0.0)
                if geo.startswith("warm"):
                    # warm ground under cooler air: upward heat flux, unstable z/L
                    self.assertTrue(all(f1["hfx"][n] > 0 for n in land + water), r)
                    self.assertTrue(all(f1["zol"][n] < 0 for n in land + water), r)
                if geo == "warmwater":
                    self.assertTrue(all(f1["hml"][n] > 50.0 for n in water))


STOP = "STOP 34543"


class Refusals(unittest.TestCase):
    def test_ocean_start_up_refuses_a_depth_or_lapse_rate_not_above_zero(self):
        cases = (("hml0", dict(oml_hml0=0.0), ["  oml_hml0 =  0.0",
                                               "  oceanmodel = 2 requires oml_hml0 > 0 "]),
                 ("gamma", dict(oml_gamma=-0.1), ["  oml_gamma =  -0.1",
                                                  "  oceanmodel = 2 requires oml_gamma > 0 "]))
        for name, keys, lines in cases:
            for nodex, nodey in ((1, 1), (2, 2)):
                with self.subTest(case=name, procs=nodex * nodey):
                    np = nodex * nodey
                    text = case_text(2, 0, 0, "strip", nodex, nodey, **keys)
                    r = kc.run("refuse-oml-%s-%d" % (name, np), np, text, timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertEqual(r.rc % 256, 34543 % 256, r)
                    for l in lines:
                        self.assertEqual(r.count(l), 1, r)
                    self.assertEqual(r.err.count(STOP), np, r)
                    self.assertNotIn("Program terminated normally", r.out)

    def test_surface_schemes_refuse_a_moving_domain_and_a_dry_run(self):
        cases = (("imove", dict(imove=1, umove=5.0),
                  "  domain translation is now allowed with sfcmodel = 2,3,4 "),
                 ("dry", dict(imoist=0), "  sfcmodel=2,3,4 requires imoist=1 (for now) "))
        for name, keys, line in cases:
            for sfcmodel in (2, 3):
                for nodex, nodey in ((1, 1), (2, 2)):
                    np = nodex * nodey
                    with self.subTest(case=name, sfcmodel=sfcmodel, procs=np):
                        text = case_text(sfcmodel, 0, 0, "strip", nodex, nodey, **keys)
                        r = kc.run("refuse-%s-%d-%d" % (name, sfcmodel, np), np, text,
                                   timeout=60)
                        self.assertNotEqual(r.rc, 0, r)
                        self.assertEqual(r.count(line), 1, r)
                        self.assertEqual(r.count("   stopping model .... "), 1, r)


if __name__ == "__main__":
    kc.main()
