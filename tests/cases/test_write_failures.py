"""Output files end to end: a file that cannot be written (a full device, or a size limit
that leaves only a record's buffered tail unwritten) stops every process with a non-zero
status and a line naming the file and the system's reason; and a fresh run in a folder
holding a longer earlier run's files leaves files that hold exactly its own records."""
import os
import re
import shutil
import unittest

import ko5case as kc

FULL = "No space left on device"
TOO_LARGE = "File too large"
# A parcel record of 6 values of 36000 parcels is 864000 bytes: its whole 4 KiB blocks go
# straight to the file, its last 3840 bytes wait in the stream's buffer for the close.
PARCEL_RECORD = 6 * 36000 * 4
PARCEL_LIMIT = PARCEL_RECORD - 2000
LOGS = ("namelist.input", "LANDUSE.TBL", "mpi-output")


def quiet(**keys):
    """Two steps of 6 s writing no history, statistics, parcel or restart file, unless keys
    switch one on."""
    text = kc.base_namelist()
    off = {k: 0 for k in re.findall(r"^\s*((?:stat|prcl)_\w+)\s*=", text, re.M)}
    off.update({k: 0 for k in re.findall(r"^\s*(output_\w+)\s*=\s*\d", text, re.M)
                if k not in ("output_format", "output_filetype", "output_interp")})
    base = dict(off, timax=12.0, tapfrq=900.0, statfrq=6.0, prclfrq=6.0, timestats=0,
                nparcels=36000)
    base.update(keys)
    return kc.set_keys(text, **base)


def grid(text, np):
    nodex, nodey = {1: (1, 1), 4: (2, 2)}[np]
    return kc.set_keys(text, nodex=nodex, nodey=nodey)


HISTORY = dict(output_th=1)
STATS = dict(stat_tmass=1)  # one statistic: each record is one value
PARCELS = dict(iprcl=1)

# kind, the file (by the last rank r, or the last node), the run's keys, the reason, and the
# file-size limit in place of the full device
CASES = [
    ("history data", lambda r: "ko5_s.dat", HISTORY, FULL, None),
    ("history data, a file per time", lambda r: "ko5_000001_s.dat",
     dict(HISTORY, output_filetype=2), FULL, None),
    ("history data, a file per process", lambda r: "ko5_%06d_000001_s.dat" % r,
     dict(HISTORY, output_filetype=3), FULL, None),
    ("history descriptor", lambda r: "ko5_s.ctl", HISTORY, FULL, None),
    ("history descriptor, a file per process", lambda r: "ko5_%06d_s.ctl" % r,
     dict(HISTORY, output_filetype=3), FULL, None),
    ("statistics data", lambda r: "ko5_stats.dat", STATS, FULL, None),
    ("statistics descriptor", lambda r: "ko5_stats.ctl", STATS, FULL, None),
    ("parcel data", lambda r: "ko5_pdata.dat", PARCELS, FULL, None),
    ("parcel data, the tail of its one record", lambda r: "ko5_pdata.dat",
     dict(PARCELS, prclfrq=900.0), TOO_LARGE, PARCEL_LIMIT),
    ("parcel descriptor", lambda r: "ko5_pdata.ctl", PARCELS, FULL, None),
    ("restart header", lambda r: "ko5_rst_000001_x.dat", dict(rstfrq=6.0), FULL, None),
    ("restart levels", lambda r: "ko5_rst_000001_s.dat", dict(rstfrq=6.0), FULL, None),
    ("restart, a file per node", lambda r: "ko5_rst_%06d_000001.dat" % r,
     dict(rstfrq=6.0, restart_filetype=3), FULL, None),
    ("print file", lambda r: "proc%06d.print.out" % r, dict(procfiles=True), FULL, None),
]


class WriteFailures(unittest.TestCase):
    def test_a_file_that_cannot_be_written_stops_every_process(self):
        for kind, name_of, keys, reason, limit in CASES:
            for np in (1, 4):
                name = name_of(np - 1)
                with self.subTest(kind=kind, np=np):
                    def link(folder, name=name):
                        if limit is None:
                            os.symlink("/dev/full", os.path.join(folder, name))
                    tag = re.sub(r"\W+", "-", kind)
                    r = kc.run("fail-%s-%d" % (tag, np), np, grid(quiet(**keys), np),
                               prepare=link, file_size_limit=limit)
                    # kc.run has returned: every process of the run has ended
                    self.assertNotEqual(r.rc, 0, r)
                    self.assertNotIn("Program terminated normally", r.out, r)
                    said = re.compile(r"^  cannot (open|write|close)( record +\d+ of)? "
                                      r"[a-z ]*file %s : %s$"
                                      % (re.escape(name), re.escape(reason)))
                    self.assertTrue(any(said.match(l) for l in r.lines), r)
                    if limit is not None:
                        self.assertEqual(os.path.getsize(os.path.join(r.folder, name)), limit)


def outputs(folder):
    return sorted(f for f in os.listdir(folder) if f not in LOGS)


class FreshRun(unittest.TestCase):
    """An earlier run of five output times with more variables, statistics and parcel values
    left its files; the fresh run of three times in the same folder must leave the same
    bytes as in an empty folder."""

    def test_a_fresh_run_over_a_longer_runs_files(self):
        every = dict(tapfrq=6.0, statfrq=6.0, prclfrq=6.0, iprcl=1, output_th=1, stat_tmass=1)
        for layout in (1, 2, 3):
            with self.subTest(output_filetype=layout):
                earlier = dict(every, output_filetype=layout, timax=24.0, output_thpert=1,
                               stat_w=1, prcl_th=1)
                now = dict(every, output_filetype=layout, timax=12.0)
                old = kc.run("earlier-%d" % layout, 4, grid(quiet(**earlier), 4))
                self.assertEqual(old.rc, 0, old)

                def leftovers(folder):
                    for f in outputs(old.folder):
                        shutil.copy(os.path.join(old.folder, f), folder)
                over = kc.run("over-%d" % layout, 4, grid(quiet(**now), 4), prepare=leftovers)
                clean = kc.run("clean-%d" % layout, 4, grid(quiet(**now), 4))
                self.assertEqual(over.rc, 0, over)
                self.assertEqual(clean.rc, 0, clean)
                names = outputs(clean.folder)
                self.assertTrue(any(f.endswith("_s.dat") for f in names), names)
                self.assertIn("ko5_stats.dat", names)
                self.assertIn("ko5_pdata.dat", names)
                for f in names:
                    with open(os.path.join(over.folder, f), "rb") as a, \
                            open(os.path.join(clean.folder, f), "rb") as b:
                        self.assertTrue(a.read() == b.read(), (layout, f))


if __name__ == "__main__":
    kc.main()
