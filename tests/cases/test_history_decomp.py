"""History output of the implied-diffusion diagnostics on several process grids: a small
moist bubble (16 x 16 x 10, three 6 s steps, output at 0 and 18 s) with open edges, walls
and periodic edges, and a dry one whose turbulence alone makes the fluxes sub-step means.
"udiff" and "vdiff" read the mass fluxes one point beyond each subdomain, so every history
file must be the same byte for byte on 1 process and on the 2 x 2, 4 x 1 and 1 x 4 grids,
and the two fields must be nonzero next to the faces the subdomains share."""
import os
import struct
import unittest

import ko5case as kc

N = 16  # nx = ny
NZ = 10
KINDS = ("s", "u", "v", "w")
GRIDS = ((2, 2), (4, 1), (1, 4))
CASES = {
    "open": dict(),
    "walls": dict(wbc=3, ebc=3, sbc=3, nbc=3),
    "periodic": dict(wbc=1, ebc=1, sbc=1, nbc=1),
    "dry": dict(imoist=0, ptype=0),
}


def case_text(**keys):
    base = dict(nx=N, ny=N, nz=NZ, dtl=6.0, timax=18.0, tapfrq=18.0, statfrq=60.0,
                timestats=0, output_uinterp=1, output_vinterp=1)
    base.update(keys)
    return kc.set_keys(kc.base_namelist(), **base)


def scalar_field(run, name, t):
    """All levels of a variable of the scalar history file at output time t (from 0)."""
    with open(os.path.join(run.folder, "ko5_s.ctl")) as f:
        ctl = f.read().splitlines()
    start = next(n for n, l in enumerate(ctl) if l.startswith("vars")) + 1
    off, per_time, where = 0, 0, None
    for line in ctl[start:]:
        if line.startswith("endvars"):
            break
        var, levels = line.split()[:2]
        size = max(int(levels), 1) * N * N
        if var == name:
            where = (per_time, size)
        per_time += size
    assert where is not None, name
    with open(os.path.join(run.folder, "ko5_s.dat"), "rb") as f:
        f.seek(4 * (t * per_time + where[0]))
        data = f.read(4 * where[1])
    return struct.unpack("=%df" % where[1], data)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SameOnEveryGrid(unittest.TestCase):
    def check(self, name, keys):
        ref = kc.run("%s-1x1" % name, 1, case_text(**keys))
        self.assertEqual(ref.rc, 0, ref)
        # nonzero at the scalar points on both sides of the faces i = 9 and j = 9
        udiff, vdiff = scalar_field(ref, "udiff", 1), scalar_field(ref, "vdiff", 1)
        cells = [(i, j, k) for k in range(NZ) for j in range(N) for i in range(N)]
        at = lambda f, pick: max(abs(f[n]) for n, c in enumerate(cells) if pick(c))
        self.assertGreater(at(udiff, lambda c: c[0] in (7, 8)), 0.0)
        self.assertGreater(at(vdiff, lambda c: c[1] in (7, 8)), 0.0)
        self.assertEqual(max(map(abs, scalar_field(ref, "udiff", 0))), 0.0)
        for nodex, nodey in GRIDS:
            with self.subTest(case=name, grid="%dx%d" % (nodex, nodey)):
                r = kc.run("%s-%dx%d" % (name, nodex, nodey), nodex * nodey,
                           case_text(nodex=nodex, nodey=nodey, **keys))
                self.assertEqual(r.rc, 0, r)
                for var in ("udiff", "vdiff", "uinterp", "vinterp", "th", "qv"):
                    if var == "qv" and keys.get("imoist") == 0:
                        continue
                    self.assertTrue(scalar_field(r, var, 1) == scalar_field(ref, var, 1), var)
                for kind in KINDS:
                    fname = "ko5_%s.dat" % kind
                    self.assertTrue(read_bytes(os.path.join(r.folder, fname)) ==
                                    read_bytes(os.path.join(ref.folder, fname)), fname)

    def test_moist_bubble_open_edges(self):
        self.check("open", CASES["open"])

    def test_moist_bubble_walls(self):
        self.check("walls", CASES["walls"])

    def test_moist_bubble_periodic(self):
        self.check("periodic", CASES["periodic"])

    def test_dry_bubble_with_turbulence(self):
        self.check("dry", CASES["dry"])


if __name__ == "__main__":
    kc.main()
