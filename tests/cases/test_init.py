"""Terrain and the initial state end to end: the start-up up to the early stop of iconly = 1,
the total mass on several process layouts, and the refusals of the initial conditions."""
import os
import shutil
import struct
import subprocess
import unittest

import ko5case as kc

DONE = "-------------Done with Preprocessors-----------"


def layout(text, np):
    nodex, nodey = {1: (1, 1), 2: (2, 1), 4: (2, 2)}[np]
    return kc.set_keys(text, nodex=nodex, nodey=nodey)


def ic_only(**keys):
    return kc.set_keys(kc.base_namelist(), iconly=1, **keys)


def perts(nx, ny, height):
    """A terrain file: one 4-byte real per record, record nx*(jg-1)+ig."""
    return b"".join(struct.pack("=f", height(ig, jg)) for jg in range(1, ny + 1)
                    for ig in range(1, nx + 1))


def run_with(name, np, text, binary):
    """kc.run with binary input files placed in the run folder first."""
    folder = os.path.join(kc._args.scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "namelist.input"), "w") as f:
        f.write(text)
    shutil.copy(kc.LANDUSE_TBL, folder)
    for fname, data in binary.items():
        with open(os.path.join(folder, fname), "wb") as f:
            f.write(data)
    env = dict(os.environ, OMPI_MCA_btl_vader_single_copy_mechanism="none")
    p = subprocess.run(kc.mpirun_command(np), cwd=folder, capture_output=True, text=True,
                       timeout=kc.RUN_LIMIT_FLOOR * kc.TIMEOUT_SCALE, env=env)
    return kc.Run(folder, p.returncode, p.stdout, p.stderr)


class StartUp(unittest.TestCase):
    def check_ic_only(self, r, np):
        self.assertEqual(r.rc, 55555 % 256, r)
        self.assertEqual(r.err.count("STOP 55555"), np, r)
        self.assertEqual(r.count(DONE), 1, r)
        for line in ("Inside INIT3D", "Leaving INIT3D", "Inside GETSET", "Leaving GETSET"):
            self.assertEqual(r.count(line), 1, (line, r))
        order = [r.lines.index(l) for l in ("Inside INIT3D", "Leaving INIT3D", "Inside GETSET",
                                            "Leaving GETSET", DONE)]
        self.assertEqual(order, sorted(order), r)
        mass = [l for l in r.lines if l.startswith("  mass1 = ")]
        self.assertEqual(len(mass), 1, r)  # rank 0 alone
        value = float(mass[0].split("=")[1])
        self.assertTrue(1.0e12 < value < 1.0e13, mass[0])  # 32 km x 32 km x 5 km of air
        return mass[0]

    def test_mass_does_not_depend_on_the_layout(self):
        for iinit in (1, 5, 8, 11):
            masses = {}
            for np in (1, 2, 4):
                with self.subTest(iinit=iinit, np=np):
                    r = kc.run("mass-%d-%d" % (iinit, np), np,
                               layout(ic_only(iinit=iinit, irandp=1), np))
                    masses[np] = self.check_ic_only(r, np)
                    self.assertTrue("  seed_size =  4" in r.lines, r)
            self.assertEqual(len(set(masses.values())), 1, (iinit, masses))

    def test_terrain_start_up(self):
        for itern in (1, 2, 3):
            for np in (1, 4):
                with self.subTest(itern=itern, np=np):
                    text = layout(ic_only(terrain_flag=True, itern=itern), np)
                    r = kc.run("terrain-%d-%d" % (itern, np), np, text)
                    self.check_ic_only(r, np)
                    self.assertEqual(r.count("  Terrain included!"), 1, r)
                    self.assertEqual(len([l for l in r.lines if l.startswith("  sigmaf: ")]), 11)
                    rows = [l for l in r.lines if l.startswith("  zs at nj/2: ")]
                    self.assertEqual(len(rows), 16 // (2 if np == 4 else 1) + 6, r)  # ib..ie
                    if itern == 1:
                        # The crest at x = dx/2 is column 9 of the domain, a halo column of
                        # rank 0 on four processes that the exchange fills.
                        zs = {int(l.split()[3]): float(l.split()[4]) for l in rows}
                        self.assertEqual(zs[9], 400.0, r)
                        self.assertAlmostEqual(zs[8], 80.0, places=3)  # 2000 m west

    def test_terrain_file(self):
        nx = ny = 16
        data = perts(nx, ny, lambda ig, jg: 10.0 * ig + 100.0 * jg)
        for np in (1, 4):
            with self.subTest(np=np):
                text = layout(ic_only(terrain_flag=True, itern=4), np)
                r = run_with("perts-%d" % np, np, text, {"perts.dat": data})
                self.check_ic_only(r, np)
                # Rank 0 holds ig = 1..ni, jg = 1..nj; its row nj/2 shows the file's values.
                nj = ny // (2 if np == 4 else 1)
                rows = {int(l.split()[3]): float(l.split()[4]) for l in r.lines
                        if l.startswith("  zs at nj/2: ")}
                for i in range(1, nx // (2 if np == 4 else 1) + 1):
                    self.assertAlmostEqual(rows[i], 10.0 * i + 100.0 * (nj // 2), places=3)


class Refusals(unittest.TestCase):
    def check_refused(self, r, np, *lines):
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotEqual(r.rc, 3, r)
        for line in lines:
            self.assertGreaterEqual(r.count(line), 1, (line, r))
        self.assertEqual(r.count(DONE), 0, r)
        self.assertNotIn("Program terminated normally", r.out)

    def test_refusals(self):
        cases = [
            ("dry-saturated-bubble", dict(iinit=4, imoist=0),
             ["  iinit  =  4", "  imoist =  0", "  For this value of iinit, imoist must be 1"]),
            ("dry-moist-bubble", dict(iinit=12, imoist=0),
             ["  iinit  =  12", "  imoist =  0", "  For this value of iinit, imoist must be 1"]),
            ("too-many-parcels", dict(iprcl=1, nparcels=36001),
             ["  nparcels =  36001", "  The initial parcel lattice holds at most  36000 parcels"]),
            ("vortex-ibalance", dict(iinit=7, ibalance=1),
             [" Please use ibalance = 0 with iinit=7", " ... stopping inside init3d ... "]),
            ("vortex-terrain", dict(iinit=7, terrain_flag=True, itern=1),
             [" iinit=7 is not setup for use with terrain", " ... stopping inside init3d ... "]),
            ("ridge-above-top", dict(terrain_flag=True, itern=1, nz=8, dz=50.0),
             ["  Terrain reaches the model top:  max zs, model top =  400.0 400.0"]),
            ("no-terrain-file", dict(terrain_flag=True, itern=4),
             ["  Cannot open the terrain file perts.dat"]),
        ]
        for name, keys, lines in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    r = kc.run("refuse-%s-%d" % (name, np), np, layout(ic_only(**keys), np),
                               timeout=60)
                    self.check_refused(r, np, *lines)

    def test_bad_terrain_files(self):
        sizes = " bytes; nx*ny = 256 heights of 4 bytes need exactly 1024 bytes"
        nan = float("nan")
        cases = [
            ("short", perts(16, 15, lambda i, j: 100.0),
             "  The terrain file perts.dat holds 960" + sizes),
            ("long", perts(19, 23, lambda i, j: 100.0),  # 437 records
             "  The terrain file perts.dat holds 1748" + sizes),
            ("stray-bytes", perts(16, 16, lambda i, j: 100.0) + b"\n",
             "  The terrain file perts.dat holds 1025" + sizes),
            ("peak", perts(16, 16, lambda i, j: 6000.0 if (i, j) == (13, 14) else 100.0),
             "  Terrain reaches the model top:  max zs, model top =  6000.0 5000.0"),
            # read by the last of four processes, which alone tells it
            ("nan", perts(16, 16, lambda i, j: nan if (i, j) == (13, 14) else 100.0),
             "  The terrain file perts.dat holds a non-finite height, NaN, in record 221 "
             "(ig = 13, jg = 14)"),
            # records 12 (second process of four) and 17 (first): the lower is told on any grid
            ("two-nans", perts(16, 16, lambda i, j: nan if (i, j) in ((12, 1), (1, 2)) else 100.0),
             "  The terrain file perts.dat holds a non-finite height, NaN, in record 12 "
             "(ig = 12, jg = 1)"),
        ]
        for name, data, line in cases:
            for np in (1, 4):
                with self.subTest(case=name, np=np):
                    text = layout(ic_only(terrain_flag=True, itern=4), np)
                    r = run_with("badperts-%s-%d" % (name, np), np, text, {"perts.dat": data})
                    self.check_refused(r, np, line)
                    # one process tells it; the run-wide abort (status 1) ends every process
                    # before mpirun returns
                    self.assertEqual([l for l in r.lines if l.startswith(line[:20])], [line], r)
                    self.assertEqual(r.rc, 1, r)


if __name__ == "__main__":
    kc.main()
