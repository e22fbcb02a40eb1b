"""The history and parcel descriptors end to end: the variable counts every process learns,
each descriptor kind read by GrADS and CDO against data files of its own record layout, the
per-process descriptors of output_filetype 3, the time axis after run_time, and the stops of
the output set-up."""
import os
import re
import shutil
import struct
import subprocess
import unittest

import ko5case as kc

COUNTS = ["sout2d", "sout3d", "s_out ", "u_out ", "v_out ", "w_out ", "z_out "]


def initial_only(text, **keys):
    """The start-up alone: the descriptors are written before the early stop 55555."""
    base = dict(iconly=1, timestats=0)
    base.update(keys)
    return kc.set_keys(text, **base)


def four(text):
    return kc.set_keys(text, nodex=2, nodey=2)


class Ctl:
    """A descriptor: its axes, time count and variables (name, levels)."""

    def __init__(self, text):
        self.text = text
        self.lines = text.split("\n")
        self.dset = self.lines[0][6:].rstrip()
        self.templated = "options template" in self.lines
        self.n = {}
        for axis in ("xdef", "ydef", "zdef", "tdef"):
            line = next(l for l in self.lines if l.startswith(axis + " "))
            self.n[axis] = int(line.split()[1])
        v = next(i for i, l in enumerate(self.lines) if l.startswith("vars "))
        self.nvars = int(self.lines[v][5:])
        end = self.lines.index("endvars")
        self.vars = [(l[:8].rstrip(), int(l[8:].split()[0])) for l in self.lines[v + 1:end]]

    def records(self):
        return sum(max(1, lev) for _, lev in self.vars)


def counts(text):
    """The seven count lines of a log, in order."""
    out = []
    for name in COUNTS:
        m = re.search(r"^  %s = +(-?\d+)$" % re.escape(name), text, re.M)
        out.append(int(m.group(1)) if m else None)
    return out


def fill(folder, ctl, names):
    """Data files for one output time: every value of record r (from 1) is r."""
    plane = ctl.n["xdef"] * ctl.n["ydef"]
    for name in names:
        with open(os.path.join(folder, name), "wb") as f:
            for r in range(1, ctl.records() + 1):
                f.write(struct.pack("<%df" % plane, *([float(r)] * plane)))


def grads_values(folder, ctlname, probes):
    """Values GrADS reads at x = y = 1 for (variable, level) probes of one descriptor."""
    script = ["function main()", "'open %s'" % ctlname, "'set x 1'", "'set y 1'", "'set t 1'"]
    for var, lev in probes:
        script += ["'set z %d'" % lev, "'d %s'" % var, "say 'PROBE ' result"]
    script.append("'quit'")
    with open(os.path.join(folder, "probe.gs"), "w") as f:
        f.write("\n".join(script) + "\n")
    p = subprocess.run(["grads", "-blc", "run probe.gs"], cwd=folder, capture_output=True,
                       text=True, timeout=120)
    vals = [float(m.group(1)) for m in re.finditer(r"PROBE Result value = (\S+)", p.stdout)]
    return p, vals


class HistoryDescriptors(unittest.TestCase):
    def test_every_process_learns_the_counts_of_the_descriptors(self):
        for np in (1, 4):
            with self.subTest(np=np):
                text = initial_only(kc.base_namelist(), procfiles=True)
                if np == 4:
                    text = four(text)
                r = kc.run("counts-%d" % np, np, text)
                self.assertEqual(r.rc, 55555 % 256, r)
                s = Ctl(r.file("ko5_s.ctl"))
                u, v, w = (Ctl(r.file("ko5_%s.ctl" % k)) for k in "uvw")
                n2d = sum(1 for _, lev in s.vars if lev == 0)
                want = [n2d, len(s.vars) - n2d, len(s.vars), len(u.vars), len(v.vars),
                        len(w.vars), 0]
                self.assertEqual(s.nvars, len(s.vars))
                self.assertTrue(all(lev == 10 for _, lev in s.vars[n2d:]))
                self.assertTrue(all(lev == 11 for _, lev in w.vars))
                for rank in range(np):
                    log = r.file("proc%06d.print.out" % rank)
                    self.assertEqual(counts(log), want, "rank %d" % rank)
                self.assertIn("ko5_s.ctl".ljust(70), r.file("proc000000.print.out").split("\n"))
                self.assertFalse(os.path.exists(os.path.join(r.folder, "ko5_i.ctl")))
                self.assertFalse(os.path.exists(os.path.join(r.folder, "ko5_pdata.ctl")))

    def check_times_on_file(self, r, tdef, kinds="suvw", prefix="ko5"):
        """Every history descriptor (of prefix: "ko5", or "ko5_000003" for the files of one
        process) and the statistics descriptor name the times their data files hold: whole
        records of every time, and no record or file past the last."""
        for kind in kinds:
            text = r.file("%s_%s.ctl" % (prefix, kind))
            self.assertIn(tdef, text.split("\n"), kind)
            ctl = Ctl(text)
            nt, plane = ctl.n["tdef"], 4 * ctl.n["xdef"] * ctl.n["ydef"]
            if ctl.templated:
                for t in (1, nt, nt + 1):
                    name = os.path.join(r.folder, "%s_%06d_%s.dat" % (prefix, t, kind))
                    self.assertEqual(os.path.exists(name), t <= nt, name)
                self.assertEqual(os.path.getsize(name.replace("%06d" % (nt + 1), "%06d" % nt)),
                                 plane * ctl.records(), kind)
            else:
                self.assertEqual(os.path.getsize(os.path.join(r.folder, "ko5_%s.dat" % kind)),
                                 nt * plane * ctl.records(), kind)
        sctl = r.file("ko5_stats.ctl").split("\n")
        nt = int(next(l for l in sctl if l.startswith("tdef ")).split()[1])
        nvars = int(next(l for l in sctl if l.startswith("vars ")).split()[1])
        self.assertEqual(os.path.getsize(os.path.join(r.folder, "ko5_stats.dat")),
                         4 * nt * nvars, "stats")
        return nt

    def test_time_axes_name_the_times_on_file(self):
        start = "00:00Z03JUL2000"
        cases = [
            ("every-900", dict(timax=1800.0, tapfrq=900.0),
             "tdef          3 linear %s    15MN" % start),
            ("every-step-zero", dict(timax=30.0, tapfrq=0.0),
             "tdef          6 linear %s     1MN" % start),
            # run_time moves timax after the first set-up: the descriptors follow it
            ("run-time", dict(timax=30.0, tapfrq=900.0, run_time=1800.0),
             "tdef          3 linear %s    15MN" % start),
            ("template", dict(timax=600.0, tapfrq=300.0, output_filetype=2),
             "tdef          3 linear 00:00Z03JUL0001 1YR"),
            ("date", dict(timax=600.0, tapfrq=300.0, ptype=2, radopt=1, year=2009, month=5,
                          day=20, hour=21, minute=30),
             "tdef          3 linear 21:30Z20MAY2009     5MN"),
            # a fixed 200 s step writes every step, 0 to 1200 s: 7 times, not the 11 of tapfrq
            ("step-longer", dict(timax=1200.0, tapfrq=120.0, dtl=200.0, statfrq=120.0,
                                 iinit=0, iwnd=0, imoist=0),
             "tdef          7 linear %s     3MN" % start),
            # the start-up alone writes the initial time
            ("start-up-alone", dict(timax=7200.0, tapfrq=900.0, iconly=1),
             "tdef          1 linear %s    15MN" % start),
        ]
        for name, keys, tdef in cases:
            with self.subTest(case=name):
                keys = dict(dict(timestats=0), **keys)
                r = kc.run("tdef-" + name, 1, kc.set_keys(kc.base_namelist(), **keys))
                self.assertEqual(r.rc, 55555 % 256 if name == "start-up-alone" else 0, r)
                self.check_times_on_file(r, tdef)
                if name == "run-time":
                    self.assertEqual(r.count("  writing ctl files ... "), 2, r)
                if name == "step-longer":
                    self.assertEqual(r.file("ko5_stats.ctl").split("\n")[6],
                                     "tdef          7 linear %s     3MN" % start)

    def test_a_courant_stop_leaves_descriptors_of_the_times_written(self):
        # 35 m/s aloft over 100 m cells with a 6 s step: the first step stops the run; it
        # writes the initial time and the stopping step, of the 3 planned to 600 s
        text = kc.set_keys(kc.base_namelist(), iinit=0, iwnd=4, imoist=0, dx=100.0, dy=100.0,
                           timax=600.0, tapfrq=300.0, timestats=0)
        for np, t in ((1, text), (4, four(text))):
            for layout in (1, 2, 3):
                with self.subTest(np=np, output_filetype=layout):
                    r = kc.run("courant-ctl-%d-%d" % (np, layout), np,
                               kc.set_keys(t, output_filetype=layout))
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertIn(" Courant number has exceeded 1.5 ", r.lines, r)
                    if layout == 1:
                        self.check_times_on_file(r, "tdef          2 linear 00:00Z03JUL2000     5MN")
                    else:
                        for p in range(np) if layout == 3 else [None]:
                            self.check_times_on_file(
                                r, "tdef          2 linear 00:00Z03JUL0001 1YR",
                                prefix="ko5" if p is None else "ko5_%06d" % p)

    def check_readers(self, folder, ctlname, datanames):
        with open(os.path.join(folder, ctlname)) as f:
            ctl = Ctl(f.read())
        fill(folder, ctl, datanames)
        first, last = ctl.vars[0], ctl.vars[-1]
        probes = [(first[0], 1), (last[0], max(1, last[1]))]
        p, vals = grads_values(folder, ctlname, probes)
        self.assertEqual(vals, [1.0, float(ctl.records())], ctlname + "\n" + p.stdout[-3000:])
        nc = ctlname.replace(".ctl", ".nc")
        p = subprocess.run(["cdo", "-s", "-f", "nc", "import_binary", ctlname, nc], cwd=folder,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, ctlname + "\n" + p.stdout + p.stderr)
        self.assertNotIn("Warning", p.stdout + p.stderr, ctlname)  # e.g. a missing data file
        p = subprocess.run(["cdo", "-s", "showname", nc], cwd=folder, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(p.stdout.split(), [n for n, _ in ctl.vars], ctlname)
        return ctl

    def need_readers(self):
        for tool in ("grads", "cdo"):
            if not shutil.which(tool):
                self.skipTest("%s is not installed (Debian package %s; scripts/test installs it)"
                              % (tool, tool))

    def test_grads_and_cdo_read_each_kind(self):
        self.need_readers()
        terrain = dict(terrain_flag=True, itern=1, output_interp=1)
        r = kc.run("read-whole", 1, initial_only(kc.base_namelist(), **terrain))
        self.assertEqual(r.rc, 55555 % 256, r)
        s, i = r.file("ko5_s.ctl").split("\n"), r.file("ko5_i.ctl").split("\n")
        self.assertEqual(i[0], "dset ^" + "ko5_i.dat".ljust(70))
        self.assertEqual(s[1:], i[1:])
        for kind in "siuvw":
            with self.subTest(layout=1, kind=kind):
                self.check_readers(r.folder, "ko5_%s.ctl" % kind, ["ko5_%s.dat" % kind])

        # a stretched x axis: one line per point
        r = kc.run("read-stretched", 1, initial_only(kc.base_namelist(), stretch_x=1, nx=60))
        for kind, n in (("s", 60), ("u", 61)):
            with self.subTest(layout=1, stretched=kind):
                ctl = self.check_readers(r.folder, "ko5_%s.ctl" % kind, ["ko5_%s.dat" % kind])
                at = ctl.lines.index("xdef     %d levels " % n)
                xs = [float(l) for l in ctl.lines[at + 1:at + 1 + n]]
                self.assertEqual(xs, sorted(xs))
                self.assertTrue(ctl.lines[at + 1 + n].startswith("ydef "))

        r = kc.run("read-template", 1, initial_only(kc.base_namelist(), output_filetype=2))
        for kind in "suvw":
            with self.subTest(layout=2, kind=kind):
                ctl = self.check_readers(r.folder, "ko5_%s.ctl" % kind,
                                         ["ko5_000001_%s.dat" % kind])
                self.assertTrue(ctl.templated)
                self.assertEqual(ctl.dset, "ko5_00%y4_" + kind + ".dat")

        # the whole seeding lattice
        r = kc.run("read-parcels", 1, initial_only(kc.base_namelist(), iprcl=1, nparcels=36000,
                                                    prcl_th=1, prclfrq=300.0))
        with self.subTest(kind="pdata"):
            ctl = self.check_readers(r.folder, "ko5_pdata.ctl", ["ko5_pdata.dat"])
            self.assertEqual(ctl.n["xdef"], 36000)
            self.assertEqual(ctl.n["tdef"], 1)
            self.assertEqual(ctl.nvars, len(ctl.vars))
            self.assertEqual([n for n, _ in ctl.vars][:7], ["x", "y", "z", "u", "v", "w", "th"])

    def test_each_process_describes_its_own_files(self):
        self.need_readers()
        text = four(initial_only(kc.base_namelist(), output_filetype=3))
        r = kc.run("per-process", 4, text)
        self.assertEqual(r.rc, 55555 % 256, r)
        # no whole-domain file exists with this layout, so no whole-domain descriptor either
        for kind in "siuvw":
            self.assertFalse(os.path.exists(os.path.join(r.folder, "ko5_%s.ctl" % kind)), kind)
        # the whole-domain descriptors of the same run with one set of files for all processes
        ref = kc.run("per-process-ref", 4, four(initial_only(kc.base_namelist())))
        self.assertEqual(ref.rc, 55555 % 256, ref)
        whole = Ctl(ref.file("ko5_s.ctl"))
        start = lambda c, axis: float(next(l for l in c.lines if l.startswith(axis)).split()[3])
        self.assertEqual((whole.n["xdef"], whole.n["ydef"]), (16, 16))
        for rank in range(4):
            for kind, nx, ny in (("s", 8, 8), ("u", 9, 8), ("v", 8, 9), ("w", 8, 8)):
                with self.subTest(rank=rank, kind=kind):
                    name = "ko5_%06d_%s.ctl" % (rank, kind)
                    ctl = self.check_readers(r.folder, name, ["ko5_%06d_000001_%s.dat"
                                                              % (rank, kind)])
                    self.assertEqual(ctl.dset, "ko5_%06d_00%%y4_%s.dat" % (rank, kind))
                    self.assertEqual((ctl.n["xdef"], ctl.n["ydef"]), (nx, ny))
                    self.assertEqual(ctl.vars, Ctl(ref.file("ko5_%s.ctl" % kind)).vars)
                    # the first point is this process's own: 2 km cells, 8 per process
                    x0, y0 = (start(ctl, axis) for axis in ("xdef", "ydef"))
                    wx, wy = (start(whole, axis) for axis in ("xdef", "ydef"))
                    self.assertAlmostEqual(x0, wx + 16.0 * (rank % 2) - (kind == "u"), places=5)
                    self.assertAlmostEqual(y0, wy + 16.0 * (rank // 2) - (kind == "v"), places=5)


class OutputStops(unittest.TestCase):
    def check_stop(self, r, block, np):
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotEqual(r.rc, 55555 % 256, r)
        self.assertNotIn("Program terminated normally", r.out, r)
        self.assertNotIn("  sout2d = ", r.lines, r)
        text = "\n".join(r.lines)
        self.assertIn("\n".join(block), text, r)

    def test_name_length(self):
        for np in (1, 4):
            with self.subTest(np=np):
                # 45 + 4 characters: one too many
                text = initial_only(kc.base_namelist(), output_path="'%s/'" % ("d" * 44),
                                    output_basename="'ko5x'")
                r = kc.run("totlen49-%d" % np, np, four(text) if np == 4 else text)
                self.check_stop(r, ["", "  baselen =  4", "  strlen  =  45", "  totlen  =  49", "",
                                    "  totlen is too long ... make either baselen or strlen shorter ",
                                    "", "  stopping ko5 .... ", ""], np)
                self.assertFalse(any(f.endswith(".ctl") for f in os.listdir(r.folder)))

        # 48 passes once the directory is there; without it the open fails by name
        text = initial_only(kc.base_namelist(), output_path="'%s/'" % ("d" * 44),
                            output_basename="'ko5'")
        r = kc.run("totlen48-nodir", 4, four(text))
        name = "d" * 44 + "/ko5_s.ctl"
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotIn("Program terminated normally", r.out, r)
        self.assertIn("  cannot open descriptor file " + name + " : No such file or directory",
                      r.lines, r)
        os.makedirs(os.path.join(r.folder, "d" * 44))
        p = self.rerun(r.folder, 4)
        self.assertEqual(p.returncode, 55555 % 256, p.stdout[-3000:] + p.stderr[-2000:])
        self.assertIn("  totlen          =  48", p.stdout.split("\n"))
        for kind in "suvw":
            self.assertTrue(os.path.exists(os.path.join(r.folder, "d" * 44, "ko5_%s.ctl" % kind)))

    def rerun(self, folder, np):
        return subprocess.run(
            [kc._args.mpirun, "--oversubscribe"]
            + (["--allow-run-as-root"] if os.geteuid() == 0 else [])
            + ["-np", str(np), os.path.abspath(kc._args.exe)],
            cwd=folder, capture_output=True, text=True, timeout=120)

    def test_a_descriptor_that_cannot_be_written_stops_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full to write into")
        r = kc.run("full-disk", 4, four(initial_only(kc.base_namelist())))
        self.assertEqual(r.rc, 55555 % 256, r)
        os.remove(os.path.join(r.folder, "ko5_v.ctl"))
        os.symlink("/dev/full", os.path.join(r.folder, "ko5_v.ctl"))
        p = self.rerun(r.folder, 4)
        self.assertNotIn(p.returncode, (0, 55555 % 256), p.stdout[-3000:])
        self.assertIn("  cannot write descriptor file ko5_v.ctl : No space left on device",
                      p.stdout.split("\n"))
        self.assertNotIn("STOP 55555", p.stderr)
        self.assertNotIn("  sout2d = ", p.stdout.split("\n"))

    def test_month_of_the_radiation_date(self):
        block = ["", "  Invalid value for MONTH ", "", "  Stopping KO5 .... ", ""]
        for np in (1, 4):
            with self.subTest(np=np):
                text = initial_only(kc.base_namelist(), ptype=2, radopt=1, month=13)
                r = kc.run("month13-%d" % np, np, four(text) if np == 4 else text)
                self.check_stop(r, block, np)
                self.assertFalse(any(f.endswith(".ctl") for f in os.listdir(r.folder)))
        r = kc.run("month13-norad", 1, initial_only(kc.base_namelist(), radopt=0, month=13))
        self.assertEqual(r.rc, 55555 % 256, r)
        self.assertNotIn("  Invalid value for MONTH ", r.lines)

    def test_tracer_count(self):
        for np in (1, 4):
            with self.subTest(np=np):
                text = initial_only(kc.base_namelist(), iptra=1, npt=100)
                r = kc.run("npt100-%d" % np, np, four(text) if np == 4 else text)
                self.check_stop(r, ["", "  npt =  100", "", "  npt must be less than 100 ", "",
                                    "   stopping model .... ", ""], np)
        r = kc.run("npt99", 1, initial_only(kc.base_namelist(), iptra=1, npt=99))
        self.assertEqual(r.rc, 55555 % 256, r)
        names = [n for n, _ in Ctl(r.file("ko5_s.ctl")).vars]
        self.assertEqual([n for n in names if n.startswith("pt")],
                         ["pt%d" % n for n in range(1, 100)])


if __name__ == "__main__":
    kc.main()
