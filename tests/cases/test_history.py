"""History output end to end: a small moist case over a hill with three output times in every
file layout. The layout-1 files are the same byte for byte on every process grid and node
grouping; layout 2 holds the matching records of layout 1 and layout 3, put back together,
equals layout 1; GrADS and CDO read every descriptor as written and agree with a plain reader
of the data files; and the derived fields hold their known values."""
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import ko5case as kc

KINDS = ("s", "i", "u", "v", "w")


def case_text(**keys):
    """16 x 16 x 10 over a hill (itern 1), output at 0, 6 and 12 s, interpolated file on."""
    base = dict(terrain_flag=True, itern=1, output_interp=1, timax=12.0, tapfrq=6.0,
                dtl=6.0, statfrq=60.0, timestats=0, timeformat=1)
    base.update(keys)
    return kc.set_keys(kc.base_namelist(), **base)


def f32(x):
    return struct.unpack("=f", struct.pack("=f", x))[0]


class Ctl:
    """The parts of a history descriptor a reader needs."""

    def __init__(self, path):
        with open(path) as f:
            self.lines = f.read().split("\n")
        get = lambda key: next(l for l in self.lines if l.startswith(key + " "))
        self.dset = get("dset")[6:].rstrip()
        self.nx = int(get("xdef").split()[1])
        self.ny = int(get("ydef").split()[1])
        self.nz = int(get("zdef").split()[1])
        self.nt = int(get("tdef").split()[1])
        start = next(i for i, l in enumerate(self.lines) if l.startswith("vars ")) + 1
        end = self.lines.index("endvars")
        self.vars = [(l[:8].rstrip(), int(l[8:16])) for l in self.lines[start:end]]
        self.names = [v[0] for v in self.vars]
        self.per_time = sum(max(n, 1) for _, n in self.vars)

    def first(self, name):
        """Record offset of a variable's first level within one output time."""
        off = 0
        for v, n in self.vars:
            if v == name:
                return off
            off += max(n, 1)
        raise KeyError(name)


def read_record(path, nx, ny, rec):
    """Record rec (from 1) of nx x ny 4-byte reals."""
    size = 4 * nx * ny
    with open(path, "rb") as f:
        f.seek((rec - 1) * size)
        data = f.read(size)
    assert len(data) == size, (path, rec)
    return list(struct.unpack("=%df" % (nx * ny), data))


def dset_files(folder, ctlname):
    """The data files a descriptor's dset line names: with "options template" one per time
    of the tdef axis, "%y4" standing for the time number in four digits."""
    with open(os.path.join(folder, ctlname)) as f:
        lines = f.read().split("\n")
    assert lines[0].startswith("dset ^"), (ctlname, lines[0])
    name = lines[0][6:].rstrip()
    if "options template" not in lines:
        return [name]
    nt = int(next(l for l in lines if l.startswith("tdef ")).split()[1])
    return [name.replace("%y4", "%04d" % t) for t in range(1, nt + 1)]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def field(run, kind, name, t, lev=1):
    """A level of a variable at output time t (from 1) from the layout-1 file of a run."""
    ctl = Ctl(os.path.join(run.folder, "ko5_%s.ctl" % kind))
    rec = (t - 1) * ctl.per_time + ctl.first(name) + lev
    return read_record(os.path.join(run.folder, "ko5_%s.dat" % kind), ctl.nx, ctl.ny, rec)


class Layouts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        for layout, nodex, nodey, ppnode in ((1, 1, 1, 1), (1, 2, 2, 1), (1, 2, 2, 2),
                                             (1, 4, 1, 1), (1, 2, 2, 4), (2, 2, 2, 2),
                                             (3, 2, 2, 1)):
            key = (layout, nodex, nodey, ppnode)
            text = case_text(output_filetype=layout, nodex=nodex, nodey=nodey, ppnode=ppnode)
            cls.runs[key] = kc.run("L%d-%dx%d-pp%d" % key, nodex * nodey, text)
        cls.ref = cls.runs[(1, 1, 1, 1)]

    def ok(self, r):
        self.assertEqual(r.rc, 0, r)

    def test_layout1_records_fill_the_files_for_three_times(self):
        self.ok(self.ref)
        for kind in KINDS:
            ctl = Ctl(os.path.join(self.ref.folder, "ko5_%s.ctl" % kind))
            size = os.path.getsize(os.path.join(self.ref.folder, "ko5_%s.dat" % kind))
            self.assertEqual(size, 3 * ctl.per_time * 4 * ctl.nx * ctl.ny, kind)
        self.assertEqual(self.ref.count("  nwrite =  3"), 2, self.ref)  # both passes

    def test_layout1_is_the_same_on_every_process_grid(self):
        self.ok(self.ref)
        for key, r in self.runs.items():
            if key[0] != 1 or key == (1, 1, 1, 1):
                continue
            with self.subTest(grid="%dx%d ppnode %d" % key[1:]):
                self.ok(r)
                for kind in KINDS:
                    name = "ko5_%s.dat" % kind
                    self.assertEqual(read_bytes(os.path.join(r.folder, name)),
                                     read_bytes(os.path.join(self.ref.folder, name)), name)

    def test_layout2_holds_the_matching_layout1_records(self):
        r = self.runs[(2, 2, 2, 2)]
        self.ok(r)
        for kind in KINDS:
            ref = read_bytes(os.path.join(self.ref.folder, "ko5_%s.dat" % kind))
            one = len(ref) // 3
            for t in (1, 2, 3):
                got = read_bytes(os.path.join(r.folder, "ko5_%06d_%s.dat" % (t, kind)))
                self.assertEqual(got, ref[(t - 1) * one:t * one], (kind, t))

    def test_layout3_put_back_together_equals_layout1(self):
        r = self.runs[(3, 2, 2, 1)]
        self.ok(r)
        nodex, nodey, ni, nj = 2, 2, 8, 8
        for kind in ("s", "i", "u", "v", "w"):
            ctl = Ctl(os.path.join(self.ref.folder, "ko5_%s.ctl" % kind))
            numi = ni + (kind == "u")
            numj = nj + (kind == "v")
            gnx, gny = ctl.nx, ctl.ny
            ref = read_bytes(os.path.join(self.ref.folder, "ko5_%s.dat" % kind))
            for t in (1, 2, 3):
                whole = [0.0] * (gnx * gny * ctl.per_time)
                for rank in range(4):  # rank order: a shared face keeps the higher rank's copy
                    p, q = rank % nodex, rank // nodex
                    data = read_bytes(os.path.join(
                        r.folder, "ko5_%06d_%06d_%s.dat" % (rank, t, kind)))
                    self.assertEqual(len(data), 4 * numi * numj * ctl.per_time)
                    vals = struct.unpack("=%df" % (len(data) // 4), data)
                    for rec in range(ctl.per_time):
                        for j in range(numj):
                            row = (rec * gny + q * nj + j) * gnx + p * ni
                            src = (rec * numj + j) * numi
                            whole[row:row + numi] = vals[src:src + numi]
                one = len(ref) // 3
                self.assertEqual(struct.pack("=%df" % len(whole), *whole),
                                 ref[(t - 1) * one:t * one], (kind, t))

    def test_every_descriptor_names_data_files_that_exist(self):
        # layouts 1 and 2 describe the whole-domain files; layout 3 only each process's own
        for key, r in self.runs.items():
            layout = key[0]
            with self.subTest(run="L%d-%dx%d-pp%d" % key):
                self.ok(r)
                ctls = sorted(f for f in os.listdir(r.folder) if f.endswith(".ctl"))
                history = [c for c in ctls if c not in ("ko5_stats.ctl", "ko5_pdata.ctl")]
                if layout == 3:
                    want = ["ko5_%06d_%s.ctl" % (rank, kind) for rank in range(4) for kind in KINDS]
                else:
                    want = ["ko5_%s.ctl" % kind for kind in KINDS]
                self.assertEqual(history, sorted(want))
                for name in ctls:
                    files = dset_files(r.folder, name)
                    for data in files:
                        self.assertTrue(os.path.exists(os.path.join(r.folder, data)), (name, data))
                    if name in history:
                        # one output time per file, or all three in one
                        ctl = Ctl(os.path.join(r.folder, name))
                        size = 4 * ctl.nx * ctl.ny * ctl.per_time * (3 // len(files))
                        for data in files:
                            self.assertEqual(os.path.getsize(os.path.join(r.folder, data)), size,
                                             (name, data))

    def test_rank0_logs_every_group_of_each_pass(self):
        self.ok(self.ref)
        for line in ("    2d vars ", "    s vars ", "    u vars ", "    v vars ", "    w vars "):
            self.assertEqual(self.ref.count(line), 6, line)  # 3 times, 2 passes
        self.assertEqual(self.ref.count("Done Writing Data to File "), 6)


class Readers(unittest.TestCase):
    """GrADS and CDO on the descriptors of layouts 1, 2 and 3, against the plain reader."""

    @classmethod
    def setUpClass(cls):
        cls.runs = {layout: kc.run("readers-L%d" % layout, 4,
                                   case_text(output_filetype=layout, nodex=2, nodey=2))
                    for layout in (1, 2, 3)}

    # (descriptor, data file of output time t, records counted from the time's start?)
    def descriptors(self, layout):
        folder = self.runs[layout].folder
        out = []
        for kind in KINDS:
            if layout == 3:
                for rank in (0, 3):
                    out.append(("ko5_%06d_%s.ctl" % (rank, kind),
                                lambda t, rank=rank, kind=kind: "ko5_%06d_%06d_%s.dat" % (rank, t, kind),
                                True))
            elif layout == 2:
                out.append(("ko5_%s.ctl" % kind,
                            lambda t, kind=kind: "ko5_%06d_%s.dat" % (t, kind), True))
            else:
                out.append(("ko5_%s.ctl" % kind, lambda t, kind=kind: "ko5_%s.dat" % kind, False))
        return folder, out

    def probe(self, ctl):
        """A variable, level and point of a descriptor to display at time 2."""
        name, levels = ctl.vars[-1] if ctl.vars[-1][1] > 0 else ctl.vars[0]
        for v, n in ctl.vars:  # the first 3-D variable that is not all zero
            if n > 0 and v in ("th", "u", "v", "w", "prs"):
                name, levels = v, n
                break
        lev = min(levels, 8) if levels else 1
        return name, lev, min(3, ctl.nx), min(4, ctl.ny)

    def plain(self, folder, ctl, datafile, per_time_files, name, t, lev):
        rec = ctl.first(name) + lev
        if not per_time_files:
            rec += (t - 1) * ctl.per_time
        return read_record(os.path.join(folder, datafile(t)), ctl.nx, ctl.ny, rec)

    def test_grads_prints_what_the_files_hold(self):
        if not shutil.which("grads"):
            self.skipTest("grads is not installed (Debian package grads; scripts/test installs"
                          " it): the descriptors are checked against GrADS only where it runs")
        for layout in (1, 2, 3):
            self.assertEqual(self.runs[layout].rc, 0, self.runs[layout])
            folder, descs = self.descriptors(layout)
            for ctlname, datafile, per_time in descs:
                with self.subTest(ctl=ctlname, layout=layout):
                    ctl = Ctl(os.path.join(folder, ctlname))
                    name, lev, x, y = self.probe(ctl)
                    script = ["'open %s'" % ctlname, "'set t 2'", "'set z %d'" % lev,
                              "'set x %d'" % x, "'set y %d'" % y, "'set gxout print'",
                              "'set prnopts %.9g 1 1'", "'d %s'" % name, "say result", "'quit'"]
                    with open(os.path.join(folder, "check.gs"), "w") as f:
                        f.write("\n".join(script) + "\n")
                    p = subprocess.run(["grads", "-blc", "run check.gs"], cwd=folder,
                                       capture_output=True, text=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    block = p.stdout.split("Printing Grid -- ")[1]
                    got = f32(float(block.split("\n", 1)[1].split()[0]))
                    want = self.plain(folder, ctl, datafile, per_time, name, 2, lev)
                    self.assertEqual(got, want[(y - 1) * ctl.nx + (x - 1)], (name, p.stdout[-800:]))

    def test_cdo_converts_each_descriptor(self):
        if not shutil.which("cdo"):
            self.skipTest("cdo is not installed (Debian package cdo; scripts/test installs it):"
                          " the descriptors are checked against CDO only where it runs")
        for layout in (1, 2, 3):
            self.assertEqual(self.runs[layout].rc, 0, self.runs[layout])
            folder, descs = self.descriptors(layout)
            for ctlname, datafile, per_time in descs:
                with self.subTest(ctl=ctlname, layout=layout):
                    ctl = Ctl(os.path.join(folder, ctlname))
                    nc = ctlname.replace(".ctl", ".nc")
                    p = subprocess.run(["cdo", "-s", "-f", "nc", "import_binary", ctlname, nc],
                                       cwd=folder, capture_output=True, text=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertNotIn("Warning", p.stdout + p.stderr)  # e.g. a missing data file
                    p = subprocess.run(["cdo", "-s", "showname", nc], cwd=folder,
                                       capture_output=True, text=True, timeout=120)
                    self.assertEqual(p.stdout.split(), ctl.names)
                    name, lev, _, _ = self.probe(ctl)
                    p = subprocess.run(["cdo", "-s", "outputf,%.9g,1", "-sellevidx,%d" % lev,
                                        "-seltimestep,2", "-selname,%s" % name, nc],
                                       cwd=folder, capture_output=True, text=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    got = [f32(float(v)) for v in p.stdout.split()]
                    self.assertEqual(got, self.plain(folder, ctl, datafile, per_time, name, 2, lev))


class KnownValues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.moist = kc.run("values-moist", 1, case_text())
        cls.dry = kc.run("values-dry-cb", 1, case_text(imoist=0, psolver=6, terrain_flag=False,
                                                       itern=0, output_interp=0))
        cls.noclosure = kc.run("values-noclosure", 1,
                               case_text(iturb=0, idiff=1, difforder=2, terrain_flag=False,
                                         itern=0, output_interp=0))

    def test_upwp_and_vpwp_are_zero_at_the_initial_output(self):
        self.assertEqual(self.moist.rc, 0, self.moist)
        for name in ("upwp", "vpwp"):
            for lev in range(1, 11):
                self.assertEqual(set(field(self.moist, "s", name, 1, lev)), {0.0}, name)
        # later output times carry the negated stresses
        later = [v for lev in range(1, 11) for v in field(self.moist, "s", "upwp", 3, lev)]
        self.assertTrue(all(math.isfinite(v) for v in later))

    def test_without_a_closure_upwp_and_vpwp_stay_zero(self):
        # no scheme forms subgrid stresses: the solver's work left in t13 and t23 is no flux
        r = self.noclosure
        self.assertEqual(r.rc, 0, r)
        for t in (2, 3):
            for name in ("upwp", "vpwp"):
                for lev in range(1, 11):
                    self.assertEqual(set(field(r, "s", name, t, lev)), {0.0}, (name, t, lev))
        self.assertTrue(any(v != 0.0 for lev in range(1, 11)
                            for v in field(r, "s", "winterp", 3, lev)))

    def test_dry_buoyancy_is_g_theta_pert_over_theta0(self):
        r = self.dry
        self.assertEqual(r.rc, 0, r)
        for t in (1, 3):
            for lev in (1, 5, 10):
                b = field(r, "s", "buoyancy", t, lev)
                tha = field(r, "s", "thpert", t, lev)
                th0 = field(r, "s", "th0", t, lev)
                self.assertEqual(b, [f32(f32(f32(9.81) * a) / c) for a, c in zip(tha, th0)])
        self.assertTrue(any(v != 0.0 for lev in range(1, 11)
                            for v in field(r, "s", "buoyancy", 3, lev)))

    def test_compressible_boussinesq_pressure_from_pi(self):
        r = self.dry
        self.assertEqual(r.rc, 0, r)
        for lev in (1, 6):
            pi = field(r, "s", "pi", 3, lev)
            prs = field(r, "s", "prs", 3, lev)
            prs0 = field(r, "s", "prs0", 3, lev)
            pert = field(r, "s", "prspert", 3, lev)
            pi0 = field(r, "s", "pi0", 3, lev)
            pipert = field(r, "s", "pipert", 3, lev)
            for a, p, p0, dp, e0, de in zip(pi, prs, prs0, pert, pi0, pipert):
                self.assertAlmostEqual(p, 100000.0 * a ** 3.5036929, delta=2.0e-6 * p)
                self.assertAlmostEqual(dp, p - p0, delta=2.0e-2)
                self.assertAlmostEqual(de, a - e0, delta=2.0e-7)


class FileFailures(unittest.TestCase):
    """A history file that cannot be opened or written stops the run with its name and the
    reason."""

    def run_into(self, prepare):
        out = tempfile.mkdtemp(prefix="ko5hist")  # letters and digits only: no '.' in the path
        try:
            prepare(out)
            text = kc.set_keys(case_text(terrain_flag=False, itern=0, output_interp=0),
                               output_path="'%s/'" % out)
            return kc.run("failure-" + prepare.__name__, 1, text)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def test_a_data_file_that_cannot_be_opened(self):
        def directory(out):
            os.mkdir(os.path.join(out, "ko5_u.dat"))
        r = self.run_into(directory)
        self.assertNotEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"  cannot open history file /tmp/ko5hist\w+/ko5_u\.dat : "
                                r"Is a directory", r)

    def test_a_full_disk(self):
        def full(out):
            os.symlink("/dev/full", os.path.join(out, "ko5_s.dat"))
        r = self.run_into(full)
        self.assertNotEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"  cannot (write record \d+ of|close) history file "
                                r"/tmp/ko5hist\w+/ko5_s\.dat : No space left on device", r)


if __name__ == "__main__":
    kc.main()
