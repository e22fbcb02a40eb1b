"""The two-moment scheme with graupel or hail end to end: a 3-D moist bubble (analytic
sounding, warm bubble, 64 km x 64 km x 15 km, periodic, on a coarse grid) for one hour.
Snow and graupel (hail) aloft, rain on the ground, the budget term train equal to the water
in the accumulated rain, and the water of the closed domain (every species) kept; history
fields and reflectivity bit-identical on 1 and 4 processes for graupel and for hail (the
equation set changes no exchange: each category is compared once)."""
import concurrent.futures
import os
import re
import struct
import unittest

import ko5case as kc

NX, NZ, DX, DZ = 16, 30, 4000.0, 500.0
CASES = [(0, 1), (0, 2), (1, 1), (1, 2)]
# (ihail, eqtset) also run on 4 processes
ACROSS = {(0, 1), (1, 2)}
# statistics labels of the domain's water, one per species
MASS = re.compile(r"q[a-z]+ *MAS$")
SPECIES = {"qv MAS", "qc MAS", "qr MAS", "qi MAS", "qs MAS", "qg MAS"}


def bubble(np, ihail, eqtset, periodic=True):
    keys = dict(ptype=5, ihail=ihail, eqtset=eqtset, nx=NX, ny=NX, nz=NZ, dx=DX, dy=DX,
                dz=DZ, dtl=10.0, timax=3600.0, tapfrq=1800.0, statfrq=600.0, iorigin=1,
                output_dbz=1, output_fallvel=1, timestats=0, isnd=5, iinit=1)
    if periodic:  # a closed domain: the water budget
        keys.update(wbc=1, ebc=1, sbc=1, nbc=1)
    if np == 4:
        keys.update(nodex=2, nodey=2)
    return kc.set_keys(kc.base_namelist(), **keys)


class Ctl:
    def __init__(self, path):
        with open(path) as f:
            lines = f.read().split("\n")
        start = next(i for i, l in enumerate(lines) if l.startswith("vars ")) + 1
        end = lines.index("endvars")
        self.vars = [(l[:8].rstrip(), int(l[8:16])) for l in lines[start:end]]
        self.nx = int(next(l for l in lines if l.startswith("xdef")).split()[1])
        self.ny = int(next(l for l in lines if l.startswith("ydef")).split()[1])
        self.per_time = sum(max(n, 1) for _, n in self.vars)

    def first(self, name):
        off = 0
        for v, n in self.vars:
            if v == name:
                return off
            off += max(n, 1)
        raise KeyError(name)


def level(run, name, t, lev):
    """One level (from 1) of a scalar field at output time t (from 1)."""
    ctl = Ctl(os.path.join(run.folder, "ko5_s.ctl"))
    rec = (t - 1) * ctl.per_time + ctl.first(name) + lev
    size = 4 * ctl.nx * ctl.ny
    with open(os.path.join(run.folder, "ko5_s.dat"), "rb") as f:
        f.seek((rec - 1) * size)
        data = f.read(size)
    assert len(data) == size
    return struct.unpack("=%df" % (ctl.nx * ctl.ny), data)


def last_statistics(run):
    lines = run.ranks[0].splitlines()
    lines = lines[lines.index("  initial conditions:"):]
    stats = {}
    for line in lines:
        m = kc.STAT.match(line)
        if m:
            try:
                stats[m.group(1).strip()] = float(m.group(2))
            except ValueError:
                pass
    return stats


def read_bytes(run, name):
    with open(os.path.join(run.folder, name), "rb") as f:
        return f.read()


RUNS = {}


def setUpModule():
    jobs = [(c, np) for c in CASES for np in (1, 4) if np == 1 or c in ACROSS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        futures = {(c, np): pool.submit(kc.run, "morrison-%d-%d-%d" % (c + (np,)), np,
                                        bubble(np, *c), None, 300) for c, np in jobs}
        for key, f in futures.items():
            RUNS[key] = f.result()


class MoistBubble(unittest.TestCase):
    def check(self, ihail, eqtset):
        one = RUNS[(ihail, eqtset), 1]
        self.assertEqual(one.rc, 0, one)
        self.assertIn("Program terminated normally", one.out)
        if (ihail, eqtset) in ACROSS:
            self.check_across(one, RUNS[(ihail, eqtset), 4])
        self.check_storm(one, ihail, eqtset)

    def check_across(self, one, four):
        self.assertEqual(four.rc, 0, four)
        self.assertIn("Program terminated normally", four.out)
        # every history field (reflectivity and fall speeds among them) on both grids; the
        # lowest-level diffusion diagnostics of u and v depend on the process grid in every
        # moist run (Kessler too) and are left out
        for kind in ("u", "v", "w"):
            self.assertEqual(read_bytes(one, "ko5_%s.dat" % kind),
                             read_bytes(four, "ko5_%s.dat" % kind), kind)
        a, b = read_bytes(one, "ko5_s.dat"), read_bytes(four, "ko5_s.dat")
        self.assertEqual(len(a), len(b))
        ctl = Ctl(os.path.join(one.folder, "ko5_s.ctl"))
        size, names = 4 * NX * NX, []
        for v, n in ctl.vars:
            names += [v] * max(n, 1)
        for rec in range(len(a) // size):
            name = names[rec % ctl.per_time]
            self.assertEqual(a[rec * size:(rec + 1) * size], b[rec * size:(rec + 1) * size],
                             "%s at output %d" % (name, rec // ctl.per_time + 1))
        self.assertEqual(kc.stat_lines(one), kc.stat_lines(four))

    def check_storm(self, one, ihail, eqtset):
        # snow and graupel (hail) above 5 km at the half hour or the hour
        aloft = {}
        for name in ("qs", "qg"):
            aloft[name] = max(max(level(one, name, t, k)) for t in (2, 3)
                              for k in range(11, NZ + 1))
            self.assertGreater(aloft[name], 1.0e-4, name)
        # rain on the ground, and train is the water in it (cm -> kg/m^2, times the area)
        # (0.094 to 1.0 cm at the most measured over the four set-ups)
        rn = level(one, "rn", 3, 1)
        self.assertGreater(max(rn), 0.05)
        rainmass = sum(rn) * 10.0 * DX * DX
        stats = last_statistics(one)
        self.assertGreater(stats["train"], 0.0)
        self.assertLess(abs(stats["train"] - rainmass), 1.0e-4 * rainmass)
        # a storm's reflectivity, nothing above what hail gives
        dbz = max(max(level(one, "dbz", 3, k)) for k in range(1, NZ + 1))
        self.assertGreater(dbz, 30.0)
        self.assertLess(dbz, 80.0)
        # rain falls faster than cloud water where there is rain; droplets of tens of
        # micrometres fall at centimetres per second (0.034 to 0.037 m/s measured at the
        # hour over the four set-ups)
        vtr = max(max(level(one, "vtr", 3, k)) for k in range(1, NZ + 1))
        vtc = max(max(level(one, "vtc", 3, k)) for k in range(1, NZ + 1))
        self.assertGreater(vtr, 2.0)
        self.assertGreater(vtc, 0.02)
        self.assertLess(vtc, 0.1)

        # the closed domain keeps the water of every species with the rain on the ground
        # (drift after the hour measured: -3.3e-3 with eqtset 1, 5.1e-4 to 7.1e-4 with
        # eqtset 2)
        series = kc.statistics(one)
        self.assertEqual({k for k in series[0] if MASS.match(k)}, SPECIES)
        water = [sum(v for k, v in b.items() if MASS.match(k)) + b.get("train", 0.0)
                 for b in series]
        drift = (water[-1] - water[0]) / water[0]
        self.assertLess(abs(drift), 7.0e-3 if eqtset == 1 else 1.4e-3)
        print("ihail %d eqtset %d: max qs %.3g, qg %.3g aloft; rain %.4g kg; train %.6g kg; "
              "max dbz %.1f; max vtc %.3f; water drift %.2e" %
              (ihail, eqtset, aloft["qs"], aloft["qg"], rainmass, stats["train"], dbz, vtc,
               drift))

    def test_graupel_eqtset1(self):
        self.check(0, 1)

    def test_graupel_eqtset2(self):
        self.check(0, 2)

    def test_hail_eqtset1(self):
        self.check(1, 1)

    def test_hail_eqtset2(self):
        self.check(1, 2)


if __name__ == "__main__":
    kc.main()
