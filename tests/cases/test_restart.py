"""Restart sets: continuation bit for bit, both layouts, the warm bubble, refusals."""
import concurrent.futures
import math
import os
import shutil
import struct
import unittest

import ko5case as k

T = 60.0  # restart, history and statistics interval of the continuation runs
NZ = 10
SETFILES2 = ["_x.dat", "_s.dat", "_u.dat", "_v.dat", "_w.dat"]


def keys_for(layout, nodex, nodey, ppnode, phys):
    keys = dict(dx=16000.0, dy=16000.0, iorigin=1, timax=2 * T, tapfrq=T, statfrq=T,
                rstfrq=T, restart_filetype=layout, nodex=nodex, nodey=nodey, ppnode=ppnode,
                restart_reset_frqtim=False)
    if phys == "dry":
        keys.update(imoist=0, wbc=1, ebc=1, sbc=1, nbc=1)
    elif phys == "ocean":  # surface layer over the ocean mixed layer, warm shallow water
        keys.update(bbc=3, isfcflx=1, sfcmodel=2, oceanmodel=2, tsk0=305.0, lu0=16,
                    oml_hml0=5.0)
    elif phys == "tracers":
        keys.update(iptra=1, npt=2, iprcl=1, nparcels=36000, prclfrq=T)
    return keys


def namelist(**keys):
    return k.set_keys(k.base_namelist(), **keys)


def scratch(name):
    d = os.path.join(k._args.scratch, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def set_names(layout, number, nodes):
    if layout == 2:
        return ["ko5_rst_%06d%s" % (number, s) for s in SETFILES2]
    return ["ko5_rst_%06d_%06d.dat" % (n, number) for n in range(nodes)]


def continuation_runs(row, reset):
    """Runs A and B of a continuation row (layout, nodex, nodey, ppnode, physics)."""
    layout, nodex, nodey, ppnode, phys = row
    keys = keys_for(layout, nodex, nodey, ppnode, phys)
    name = "cont_%d_%d%d_%d_%s_%d" % (layout, nodex, nodey, ppnode, phys, reset)
    np = nodex * nodey
    a = k.run(name + "_A", np, namelist(**keys))
    if a.rc != 0:
        return a, a
    bkeys = dict(keys, irst=1, rstnum=1, restart_reset_frqtim=reset)
    b = run_with_set(name + "_B", np, namelist(**bkeys), a.folder,
                     set_names(layout, 1, np // ppnode))
    return a, b


def continuation(test, name, np, keys, reset=False):
    """Run A 0..2T writes sets 1 and 2; run B restarts from set 1 (its files copied to the
    folder where B writes its own output). Returns both folders."""
    a = k.run(name + "_A", np, namelist(**keys))
    test.assertEqual(a.rc, 0, a)
    bkeys = dict(keys, irst=1, rstnum=1, restart_reset_frqtim=reset)
    nodes = np // keys["ppnode"]
    b = run_with_set(name + "_B", np, namelist(**bkeys), a.folder,
                     set_names(keys["restart_filetype"], 1, nodes))
    test.assertEqual(b.rc, 0, b)
    test.assertIn("  Warm bubble", b.lines)
    return a, b, b.folder


def run_with_set(name, np, text, source, files):
    """Runs in a fresh folder that holds copies of the given files of folder source."""
    return k.run(name, np, text, copies=[os.path.join(source, f) for f in files])


def read(folder, f):
    with open(os.path.join(folder, f), "rb") as h:
        return h.read()


def seq_records(data):
    """The records of a sequential file of framed records."""
    recs, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from("<i", data, pos)
        (m,) = struct.unpack_from("<i", data, pos + 4 + n)
        assert m == n, "markers disagree"
        recs.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
    return recs


class Continuation(unittest.TestCase):
    ROWS = [
        # (layout, nodex, nodey, ppnode, physics)
        (2, 1, 1, 1, "moist"),
        (3, 1, 1, 1, "moist"),
        (2, 2, 2, 1, "moist"),
        (3, 2, 2, 1, "moist"),
        (2, 2, 2, 2, "moist"),
        (3, 2, 2, 2, "moist"),
        (2, 2, 2, 2, "dry"),
        (3, 2, 2, 1, "dry"),
        (2, 2, 2, 1, "tracers"),
        (3, 2, 2, 2, "tracers"),
        (2, 2, 2, 1, "ocean"),
        (3, 1, 1, 1, "ocean"),
    ]

    def check_row(self, layout, nodex, nodey, ppnode, phys, reset):
        np = nodex * nodey
        a, b = self.pairs[(layout, nodex, nodey, ppnode, phys), reset]
        self.assertEqual(a.rc, 0, a)
        self.assertEqual(b.rc, 0, b)
        self.assertIn("  Warm bubble", b.lines)
        out = b.folder
        # set 2: byte-identical; after a reset of the output times only nwrite differs
        for f in set_names(layout, 2, np // ppnode):
            ra, rb = read(a.folder, f), read(out, f)
            if reset and f == set_names(layout, 2, np // ppnode)[0]:
                sa, sb = seq_records(ra), seq_records(rb)
                self.assertEqual(len(sa), len(sb))
                self.assertNotEqual(sa[3], sb[3])
                sa[3] = sb[3]
                self.assertEqual(sa, sb, f)
            else:
                self.assertEqual(ra, rb, "%s differs" % f)
        # history and statistics after T: three times in A (0, T, 2T)
        for f in ["ko5_s.dat", "ko5_u.dat", "ko5_v.dat", "ko5_w.dat", "ko5_stats.dat"]:
            ha, hb = read(a.folder, f), read(out, f)
            n = len(ha) // 3
            if reset and f != "ko5_stats.dat":
                # B numbers its outputs from 1: T then 2T
                self.assertEqual(ha[2 * n:], hb[n:2 * n], f)
            else:
                self.assertEqual(len(ha), len(hb), f)
                self.assertEqual(ha[2 * n:], hb[2 * n:], f)
                if f == "ko5_stats.dat":
                    self.assertEqual(ha[n:], hb[n:], f)
        return a

    RESET_ROWS = [(2, 1, 1, 1, "moist"), (3, 2, 2, 2, "moist")]

    @classmethod
    def setUpClass(cls):
        # the rows' runs side by side; each row checks its own pair
        jobs = [(row, False) for row in cls.ROWS] + [(row, True) for row in cls.RESET_ROWS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {job: pool.submit(continuation_runs, *job) for job in jobs}
            cls.pairs = {job: f.result() for job, f in futures.items()}

    def test_rows(self):
        for row in self.ROWS:
            with self.subTest(row=row):
                self.check_row(*row, reset=False)

    def test_set_between_outputs_keeps_the_last_records(self):
        # history and statistics every 2T, restart sets every T: the step that wrote set 1
        # wrote neither, so the continued run must not overwrite the records of time 0
        keys = dict(keys_for(2, 1, 1, 1, "moist"), tapfrq=2 * T, statfrq=2 * T, output_impdiften=0)
        a, b, out = continuation(self, "between", 1, keys)
        for f in ["ko5_s.dat", "ko5_stats.dat"]:
            ha, hb = read(a.folder, f), read(out, f)
            self.assertEqual(len(ha), len(hb), f)
            n = len(ha) // 2
            self.assertEqual(hb[:n], bytes(n), f)  # time 0 is not rewritten
            self.assertEqual(ha[n:], hb[n:], f)

    def test_reset_frqtim(self):
        for row in self.RESET_ROWS:
            with self.subTest(row=row):
                self.check_row(*row, reset=True)


def moist_kinds(nk, numq=3):
    """Field kinds, one per record, of the moist continuation set (Kessler, eqtset 2,
    iturb 1, sfcmodel 1, no tracers)."""
    two_d = ["s"] * 9
    ks = ["s"] * nk
    seq = two_d + ks * 2 + ["u"] * nk + ["v"] * nk + ["w"] * (nk + 1) + ks * 3
    seq += ks * numq + ks * 4 + ["w"] * (nk + 1) + ["s"] * 15
    return seq


def reassemble(folder, number, nodex, nodey, nx, ny, kinds):
    """Whole-domain records per kind from the node files of a ppnode = 1 set; checks that
    the two copies of every shared u and v face agree."""
    ni, nj = nx // nodex, ny // nodey
    nodes = nodex * nodey
    files = [seq_records(read(folder, "ko5_rst_%06d_%06d.dat" % (n, number)))
             for n in range(nodes)]
    nfield = len(files[-1]) if nodes > 1 else len(kinds)
    assert nfield == len(kinds), (nfield, len(kinds))
    out = {"s": [], "u": [], "v": [], "w": []}
    for n, kind in enumerate(kinds):
        nik, njk = ni + (kind == "u"), nj + (kind == "v")
        nxk, nyk = nx + (kind == "u"), ny + (kind == "v")
        whole = [None] * (nxk * nyk)
        for r in range(nodes):
            rec = files[r][23 + n] if r == 0 else files[r][n]
            vals = struct.unpack("<%df" % (nik * njk), rec)
            i0, j0 = (r % nodex) * ni, (r // nodex) * nj
            for j in range(njk):
                for i in range(nik):
                    v = vals[j * nik + i]
                    at = (j0 + j) * nxk + i0 + i
                    if whole[at] is not None and whole[at] != v:
                        raise AssertionError("shared face copies differ: record %d" % n)
                    whole[at] = v
        out["w" if kind == "w" else kind].append(struct.pack("<%df" % len(whole), *whole))
    return out


class Layouts(unittest.TestCase):
    def test_node_files_reassemble_to_shared_files(self):
        keys = keys_for(2, 2, 2, 1, "moist")
        a2 = k.run("lay2", 4, namelist(**dict(keys, timax=T)))
        self.assertEqual(a2.rc, 0, a2)
        a3 = k.run("lay3", 4, namelist(**dict(keys, timax=T, restart_filetype=3)))
        self.assertEqual(a3.rc, 0, a3)
        whole = reassemble(a3.folder, 1, 2, 2, 16, 16, moist_kinds(NZ))
        for kind in "suvw":
            data = read(a2.folder, "ko5_rst_000001_%s.dat" % kind)
            self.assertEqual(b"".join(whole[kind]), data, kind)
        # the header records of node 0 are the header file
        x2 = seq_records(read(a2.folder, "ko5_rst_000001_x.dat"))
        n0 = seq_records(read(a3.folder, "ko5_rst_000000_000001.dat"))
        nf = len(moist_kinds(NZ))
        self.assertEqual(n0[:23] + n0[23 + nf:], x2)
        # the dry s file holds 8 + 1 + 5*nk records
        d = k.run("dry2", 1, namelist(**dict(keys_for(2, 1, 1, 1, "dry"), timax=T, iturb=0, sfcmodel=0,
                                             idiff=1, irbc=1)))
        self.assertEqual(d.rc, 0, d)
        self.assertEqual(len(read(d.folder, "ko5_rst_000001_s.dat")), (9 + 5 * NZ) * 16 * 16 * 4)
        self.assertEqual(len(read(d.folder, "ko5_rst_000001_u.dat")), NZ * 17 * 16 * 4)
        self.assertEqual(len(read(d.folder, "ko5_rst_000001_w.dat")), (NZ + 1) * 16 * 16 * 4)


class Refusals(unittest.TestCase):
    """Each refusal prints its message, ends every process and exits non-zero."""

    @classmethod
    def setUpClass(cls):
        cls.keys = dict(keys_for(2, 2, 2, 1, "moist"), timax=T)
        cls.set2 = k.run("ref_src2", 4, namelist(**cls.keys))
        cls.set3 = k.run("ref_src3", 4, namelist(**dict(cls.keys, restart_filetype=3)))

    def refuse(self, name, source, files, edit=None, np=4, expect=(), **keys):
        text = namelist(**dict(self.keys, irst=1, rstnum=1, **keys))
        folder_files = list(files)

        real_makedirs = os.makedirs

        def makedirs(d, *args, **kw):
            real_makedirs(d, *args, **kw)
            for f in folder_files:
                shutil.copy(os.path.join(source.folder, f), d)
            if edit:
                edit(d)
        k.os.makedirs = makedirs
        try:
            r = k.run(name, np, text, timeout=60)
        finally:
            k.os.makedirs = real_makedirs
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotIn("Program terminated normally:  myid= 0", r.out)
        for e in expect:
            self.assertTrue(e in r.out or e in r.err, "%s\n%r" % (e, r))
        return r

    def test_refusals(self):
        s2 = set_names(2, 1, 4)
        s3 = set_names(3, 1, 4)

        def cut(f, n):
            def edit(d):
                path = os.path.join(d, f)
                size = os.path.getsize(path)
                with open(path, "r+b") as h:
                    h.truncate(size - n)
            return edit

        def drop(f):
            return lambda d: os.remove(os.path.join(d, f))

        def drop_last_record(f):
            # a set as written before sets recorded their field groups
            def edit(d):
                path = os.path.join(d, f)
                last = seq_records(read(d, f))[-1]
                with open(path, "r+b") as h:
                    h.truncate(os.path.getsize(path) - 8 - len(last))
            return edit

        def append(f, nbytes, framed):
            # one record more than the set says it holds
            def edit(d):
                with open(os.path.join(d, f), "ab") as h:
                    frame = struct.pack("<i", nbytes) if framed else b""
                    h.write(frame + bytes(nbytes) + frame)
            return edit

        def group(name, written, reading):
            return ["does not fit this run: field group " + name,
                    "     written with " + written, "     read with    " + reading]

        rows = [
            ("format3", self.set2, s2, None, dict(restart_format=3),
             ["  unrecognized value for restart_format "]),
            ("filetype5_read", self.set2, s2, None, dict(restart_filetype=5), ["12389"]),
            ("no_header", self.set2, s2, drop(s2[0]), {}, ["  error opening restart file "]),
            ("no_level", self.set2, s2, drop(s2[2]), {}, ["  error opening restart file "]),
            ("no_node", self.set3, s3, drop(s3[3]), dict(restart_filetype=3),
             ["  error opening restart file "]),
            ("cut_header", self.set2, s2, cut(s2[0], 3), {}, ["cut short"]),
            ("cut_level", self.set2, s2, cut(s2[1], 1024), {}, ["does not fit this run"]),
            ("cut_node", self.set3, s3, cut(s3[2], 100), dict(restart_filetype=3),
             ["cut short"]),
            ("other_nx", self.set2, s2, None, dict(nx=32, dx=8000.0),
             ["does not fit this run"]),
            ("other_nx3", self.set3, s3, None, dict(nx=32, dx=8000.0, restart_filetype=3),
             ["does not fit this run"]),
            ("other_numq", self.set2, s2, None, dict(imoist=0),
             ["does not fit this run"]),
            ("other_ppnode", self.set3, s3, None, dict(ppnode=2, restart_filetype=3),
             ["does not fit this run"]),
            # the set's field groups against the reading run's, before any field is read
            ("sfcmodel0", self.set2, s2, None, dict(sfcmodel=0),
             group("surface layer", "sfcmodel = 1 (15 fields)", "sfcmodel = 0 (0 fields)")),
            ("sfcmodel0_3", self.set3, s3, None, dict(sfcmodel=0, restart_filetype=3),
             group("surface layer", "sfcmodel = 1 (15 fields)", "sfcmodel = 0 (0 fields)")),
            ("eqtset1", self.set2, s2, None, dict(eqtset=1),
             group("moisture tendencies", "eqtset = 2, imoist = 1 (4 fields)",
                   "eqtset = 1, imoist = 1 (0 fields)")),
            ("eqtset1_3", self.set3, s3, None, dict(eqtset=1, restart_filetype=3),
             group("moisture tendencies", "eqtset = 2, imoist = 1 (4 fields)",
                   "eqtset = 1, imoist = 1 (0 fields)")),
            ("no_theta", self.set2, s2, None, dict(restart_use_theta=True),
             group("theta", "restart_file_theta = F (0 fields)",
                   "restart_use_theta = T (1 field)")),
            ("no_groups", self.set2, s2, drop_last_record(s2[0]), {},
             ["holds no record of its field groups", "written before"]),
            ("no_groups3", self.set3, s3, drop_last_record(s3[0]), dict(restart_filetype=3),
             ["holds no record of its field groups", "written before"]),
            # exactly the records the group record says: none after them
            ("extra_s", self.set2, s2, append(s2[1], 16 * 16 * 4, False), {},
             ["does not fit this run: number of records"]),
            ("extra_node", self.set3, s3, append(s3[1], 8 * 8 * 4, True),
             dict(restart_filetype=3), ["does not fit this run: number of records"]),
        ]
        for name, src, files, edit, keys, expect in rows:
            with self.subTest(row=name):
                self.refuse("ref_" + name, src, files, edit, expect=expect, **keys)

    def test_filetype5_on_writing(self):
        r = k.run("ref_write5", 1, namelist(**dict(keys_for(2, 1, 1, 1, "moist"), timax=T,
                                                   restart_filetype=5)), timeout=60)
        self.assertNotEqual(r.rc, 0, r)
        self.assertIn("12388", r.err + r.out)


def rslf(p, t):
    es = 611.2 * math.exp((t - 273.15) * 17.67 / (t - 29.65))
    return 0.62197185 * es / (p - es)


def levels(data, first, n, npts):
    """n records of npts 4-byte reals from record first on."""
    return [struct.unpack_from("<%df" % npts, data, (first + m) * npts * 4) for m in range(n)]


class WarmBubble(unittest.TestCase):
    """Set 0 of a restart with rstfrq = 0 against the set it restarted from."""

    def bubble(self, name, phys):
        nx, ny, nz, dx, dz = 16, 15, 10, 4000.0, 400.0
        keys = dict(keys_for(2, 1, 1, 1, phys), nx=nx, ny=ny, nz=nz, dx=dx, dy=dx, dz=dz,
                    ztop=nz * dz, iorigin=2, timax=T, restart_file_th0=True,
                    restart_file_prs0=True, restart_file_pi0=True)
        a = k.run(name + "_A", 1, namelist(**keys))
        self.assertEqual(a.rc, 0, a)
        b = run_with_set(name + "_B", 1, namelist(**dict(keys, irst=1, rstnum=1, rstfrq=0.0)),
                         a.folder, set_names(2, 1, 1))
        self.assertNotEqual(b.rc, 0, b)
        self.assertIn("STOP 55556", b.err)
        self.assertIn("  Detected rstfrq = 0 ", b.lines)
        npts = nx * ny
        s1, s0 = read(a.folder, "ko5_rst_000001_s.dat"), read(b.folder, "ko5_rst_000000_s.dat")
        for kind in "uvw":
            self.assertEqual(read(a.folder, "ko5_rst_000001_%s.dat" % kind),
                             read(b.folder, "ko5_rst_000000_%s.dat" % kind), kind)
        moist = phys != "dry"
        numq = 3 if moist else 0
        ntha = 9 + 3 * nz
        nqv = 9 + 5 * nz
        nextra = 9 + (5 + numq + (4 if moist else 0)) * nz + 15
        changed = set(range(ntha, ntha + nz)) | (set(range(nqv, nqv + nz)) if moist else set())
        nrec = len(s1) // (4 * npts)
        self.assertEqual(nrec, len(s0) // (4 * npts))
        for r in range(nrec):
            if r not in changed:
                self.assertEqual(s1[r * npts * 4:(r + 1) * npts * 4],
                                 s0[r * npts * 4:(r + 1) * npts * 4], "record %d" % (r + 1))
        th0 = levels(s1, nextra, nz, npts)
        prs0 = levels(s1, nextra + nz, nz, npts)
        pi0 = levels(s1, nextra + 2 * nz, nz, npts)
        tha1, tha0 = levels(s1, ntha, nz, npts), levels(s0, ntha, nz, npts)
        if moist:
            qv1, qv0 = levels(s1, nqv, nz, npts), levels(s0, nqv, nz, npts)
        inside = 0
        for kk in range(nz):
            zh = (kk + 0.5) * dz
            for j in range(ny):
                yh = (j + 0.5) * dx - ny * dx / 2
                for i in range(nx):
                    xh = (i + 0.5) * dx - nx * dx / 2
                    n = j * nx + i
                    beta = math.sqrt(((xh + 2000) / 1e4) ** 2 + (yh / 1e4) ** 2 +
                                     ((zh - 1400) / 1400) ** 2)
                    d = tha0[kk][n] - tha1[kk][n]
                    if beta >= 1.0:
                        self.assertEqual(d, 0.0)
                        if moist:
                            self.assertEqual(qv0[kk][n], qv1[kk][n])
                        continue
                    inside += 1
                    c2 = math.cos(1.5707964 * beta) ** 2
                    self.assertAlmostEqual(d, 4.0 * c2, delta=1e-4)
                    if moist:
                        t = (th0[kk][n] + tha0[kk][n]) * pi0[kk][n]
                        rh = qv0[kk][n] / rslf(prs0[kk][n], t)
                        self.assertLess(rh, 0.95 + 1e-5)
                    if beta == 0.0:
                        self.assertAlmostEqual(d, 4.0, delta=1e-5)
                        if moist:
                            self.assertAlmostEqual(rh, 0.95, delta=1e-5)
        self.assertGreater(inside, 4)

    def test_moist(self):
        self.bubble("bub_moist", "moist")

    def test_dry(self):
        self.bubble("bub_dry", "dry")


class EdgeCases(unittest.TestCase):
    """A set read by a run of another configuration, written again at once as set 0."""

    def again(self, name, akeys, bkeys, np=1):
        a = k.run(name + "_A", np, namelist(**akeys))
        self.assertEqual(a.rc, 0, a)
        b = run_with_set(name + "_B", np,
                         namelist(**dict(akeys, irst=1, rstnum=1, rstfrq=0.0, **bkeys)),
                         a.folder, set_names(2, 1, 1))
        self.assertIn("STOP 55556", b.err, b)
        return a, b

    def test_tracer_counts(self):
        npts, nz = 16 * 16, NZ
        base = dict(keys_for(2, 1, 1, 1, "moist"), timax=T, iptra=1)
        first = 9 + (5 + 3 + 4) * nz + 15  # first tracer record of the s file
        for nfile, nrun in [(3, 5), (5, 3)]:
            with self.subTest(nfile=nfile, nrun=nrun):
                a, b = self.again("trc_%d_%d" % (nfile, nrun), dict(base, npt=nfile),
                                  dict(npt=nrun))
                self.assertIn("  nvar_npt =  %d" % nfile, b.lines)
                s1 = read(a.folder, "ko5_rst_000001_s.dat")
                s0 = read(b.folder, "ko5_rst_000000_s.dat")
                rec = 4 * npts
                for t in range(min(nfile, nrun)):
                    lo = (first + t * nz) * rec
                    self.assertEqual(s1[lo:lo + nz * rec], s0[lo:lo + nz * rec], t + 1)
                if nrun > nfile:
                    # tracers 4 and 5 keep their start-up values (zero)
                    lo = (first + nfile * nz) * rec
                    self.assertEqual(s0[lo:], bytes(len(s0) - lo))
                x0 = seq_records(read(b.folder, "ko5_rst_000000_x.dat"))
                self.assertEqual(struct.unpack("<i", x0[23])[0], nrun)

    def test_no_parcels_in_file(self):
        a, b = self.again("prcl_none", dict(keys_for(2, 1, 1, 1, "moist"), timax=T),
                          dict(iprcl=1, nparcels=36000))
        self.assertIn("  Note:  no parcel data in the restart file ", b.lines)
        self.assertNotIn("  NOTE:  skipping parcel_write ", b.lines)

    def test_parcels_restored(self):
        keys = dict(keys_for(2, 1, 1, 1, "tracers"), timax=T)
        a, b = self.again("prcl_same", keys, {})
        self.assertIn("  NOTE:  skipping parcel_write ", b.lines)
        xa = seq_records(read(a.folder, "ko5_rst_000001_x.dat"))
        xb = seq_records(read(b.folder, "ko5_rst_000000_x.dat"))
        self.assertEqual(xa[26], xb[26])  # the positions

    def test_new_dtl_without_adapt_dt(self):
        a, b = self.again("dtl", dict(keys_for(2, 1, 1, 1, "moist"), timax=T), dict(dtl=3.0))
        x0 = seq_records(read(b.folder, "ko5_rst_000000_x.dat"))
        self.assertEqual(struct.unpack("<f", x0[7])[0], 3.0)
        self.assertEqual(struct.unpack("<d", x0[18])[0], 3.0)

    def test_use_theta_with_warmer_base_state(self):
        nz, npts = NZ, 16 * 16
        keys = dict(keys_for(2, 1, 1, 1, "dry"), timax=T, isnd=1, restart_file_theta=True)
        a, b = self.again("theta", keys, dict(isnd=5, restart_use_theta=True,
                                              restart_file_th0=True))
        s1 = read(a.folder, "ko5_rst_000001_s.dat")
        s0 = read(b.folder, "ko5_rst_000000_s.dat")
        ntha, nth = 9 + 3 * nz, 9 + 5 * nz + 15
        th_a = levels(s1, nth, nz, npts)
        th_b = levels(s0, nth, nz, npts)
        th0_b = levels(s0, nth + nz, nz, npts)
        tha_a, tha_b = levels(s1, ntha, nz, npts), levels(s0, ntha, nz, npts)
        warmer = 0
        for kk in range(nz):
            for n in range(npts):
                self.assertAlmostEqual(th_b[kk][n], th_a[kk][n], delta=1e-4)
                self.assertAlmostEqual(tha_b[kk][n], th_a[kk][n] - th0_b[kk][n], delta=1e-4)
                if th0_b[kk][n] > 300.01:
                    warmer += 1
                    self.assertLess(tha_b[kk][n], tha_a[kk][n])
        self.assertGreater(warmer, 0)


if __name__ == "__main__":
    k.main()
