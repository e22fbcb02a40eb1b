"""Nonlocal boundary layer end to end: a neutral layer under a stable one over water a few
K warmer than the air, heated for an hour (surface layer sfcmodel 2 without subgrid
turbulence, and the bulk surface layer with the separate-length closure): the layer deepens,
theta stays close to uniform below its top, and every output file of the first quarter hour
is the same on 1x1, 2x2 and 4x1 process grids. The boundary layer refuses the LES closures and a dry model on every
process."""
import os
import struct
import unittest

import ko5case as kc

T = "   stopping model .... "
NX = NY = 12
NZ = 30
DZ = 50.0
TIMES = 5  # output at 0, 15, 30, 45 and 60 minutes


def case_text(**keys):
    base = dict(nx=NX, ny=NY, nz=NZ, dx=1000.0, dy=1000.0, dz=DZ, ztop=NZ * DZ, dtl=10.0,
                timax=3600.0, tapfrq=900.0, statfrq=600.0, timestats=1,
                wbc=1, ebc=1, sbc=1, nbc=1, irdamp=0, idiss=0, output_dissten=0,
                isnd=12, iwnd=1, iinit=0, irandp=1, ptype=1,
                bbc=3, isfcflx=1, sfcmodel=2, ipbl=1, iturb=0,
                tsk0=303.0, xland0=2.0)
    base.update(keys)
    return kc.set_keys(kc.base_namelist(), **base)


class Ctl:
    """Variables of a history descriptor and their record offsets."""

    def __init__(self, path):
        with open(path) as f:
            lines = f.read().split("\n")
        start = next(i for i, l in enumerate(lines) if l.startswith("vars ")) + 1
        end = lines.index("endvars")
        self.vars = [(l[:8].rstrip(), int(l[8:16])) for l in lines[start:end]]
        self.per_time = sum(max(n, 1) for _, n in self.vars)

    def first(self, name):
        off = 0
        for v, n in self.vars:
            if v == name:
                return off
            off += max(n, 1)
        raise KeyError(name)


def level(run, name, t, lev=1):
    """Level lev of a scalar-file variable at output time t (from 1)."""
    ctl = Ctl(os.path.join(run.folder, "ko5_s.ctl"))
    rec = (t - 1) * ctl.per_time + ctl.first(name) + lev
    size = 4 * NX * NY
    with open(os.path.join(run.folder, "ko5_s.dat"), "rb") as f:
        f.seek((rec - 1) * size)
        return struct.unpack("=%df" % (NX * NY), f.read(size))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


GRIDS = ((1, 1), (2, 2), (4, 1))
# the runs on several processes stop after the first quarter hour and its output: the
# reference run's files begin with the same bytes
ACROSS_TIME = 900.0
CASES = {"sfclay": dict(), "bulk-sep": dict(sfcmodel=1, iturb=3, l_inf=0.0)}


class HeatedLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for case, keys in CASES.items():
            for nodex, nodey in GRIDS:
                more = dict(timax=ACROSS_TIME) if nodex * nodey > 1 else {}
                text = case_text(nodex=nodex, nodey=nodey, **dict(keys, **more))
                cls.runs[(case, nodex, nodey)] = kc.run(
                    "ysu-%s-%dx%d" % (case, nodex, nodey), nodex * nodey, text, timeout=300)

    def test_layer_deepens_and_mixes(self):
        for case in CASES:
            with self.subTest(case=case):
                r = self.runs[(case, 1, 1)]
                self.assertEqual(r.rc, 0, r)
                tops = [sum(level(r, "hpbl", t)) / (NX * NY) for t in range(1, TIMES + 1)]
                for t in range(1, TIMES):
                    self.assertGreater(tops[t], tops[t - 1], (case, tops))
                self.assertGreater(tops[-1], tops[0] + 30.0, (case, tops))
                flux = level(r, "hfx" if case == "sfclay" else "thflux", TIMES)
                self.assertGreater(min(flux), 0.0, case)
                # theta within the lower three quarters of the layer: nearly uniform
                top = tops[-1]
                ks = [k for k in range(1, NZ + 1) if (k - 0.5) * DZ < 0.75 * top]
                self.assertGreater(len(ks), 5)
                th = [sum(level(r, "th", TIMES, k)) / (NX * NY) for k in ks]
                self.assertLess(max(th) - min(th), 0.1, (case, th))
                # heated from below: the column-mean theta rises
                mean = [sum(sum(level(r, "th", t, k)) for k in range(1, NZ + 1))
                        for t in (1, TIMES)]
                self.assertGreater(mean[1], mean[0], case)

    def test_same_bits_on_every_process_grid(self):
        for case in CASES:
            ref = self.runs[(case, 1, 1)]
            self.assertEqual(ref.rc, 0, ref)
            files = ["ko5_%s.dat" % kind for kind in "suvw"]
            if case == "sfclay":
                # with the separate-length closure the sum of the artificial vapour source
                # (asqv) differs in its last bit between grids, whatever the boundary layer
                files.append("ko5_stats.dat")
            for nodex, nodey in GRIDS[1:]:
                r = self.runs[(case, nodex, nodey)]
                with self.subTest(case=case, grid="%dx%d" % (nodex, nodey)):
                    self.assertEqual(r.rc, 0, r)
                    for name in files:
                        opening = read_bytes(os.path.join(r.folder, name))
                        whole = read_bytes(os.path.join(ref.folder, name))
                        # more than the start: the quarter hour at least
                        self.assertGreater(len(whole), len(opening), name)
                        self.assertGreater(len(opening) * TIMES, len(whole), name)
                        self.assertEqual(opening, whole[:len(opening)], name)

    def test_columns_differ(self):
        # the random start makes the columns differ, so the grids compare real work
        r = self.runs[("sfclay", 1, 1)]
        self.assertEqual(r.rc, 0, r)
        hpbl = level(r, "hpbl", TIMES)
        self.assertGreater(len(set(hpbl)), 1)


class Refusal(unittest.TestCase):
    def test_boundary_layer_refusals_stop_every_process(self):
        cases = [
            ("les1", dict(iturb=1), ["  ipbl  =  1", "  iturb =  1", "",
              "  cannot use PBL scheme and LES subgrid turbulence scheme at same time "]),
            ("les2", dict(iturb=2), ["  ipbl  =  1", "  iturb =  2", "",
              "  cannot use PBL scheme and LES subgrid turbulence scheme at same time "]),
            ("dry", dict(imoist=0), ["  ipbl     =  1", "  imoist   =  0", "",
                                     "  ipbl=1,2 requires imoist=1 (for now) "]),
        ]
        for name, keys, body in cases:
            for nodex, nodey in ((1, 1), (2, 2)):
                np = nodex * nodey
                with self.subTest(case=name, np=np):
                    text = case_text(nodex=nodex, nodey=nodey, timax=10.0, **keys)
                    r = kc.run("ysu-refuse-%s-%d" % (name, np), np, text, timeout=60)
                    self.assertNotEqual(r.rc, 0, r)
                    block = [""] + body + ["", T, ""]
                    n = len(block)
                    lines = r.ranks[0].splitlines()
                    self.assertTrue(any(lines[i:i + n] == block
                                        for i in range(len(lines) - n + 1)), r)
                    self.assertEqual(r.count(T), 1, r)
                    self.assertNotIn("Program terminated normally:  myid= 0", r.out, r)


if __name__ == "__main__":
    kc.main()
