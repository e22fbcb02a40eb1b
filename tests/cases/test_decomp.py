"""The process grid, node groups and bound sets end to end: per-process print files of a
4 x 3 run, and the bound lines of a dry and a moist run."""
import os
import unittest

import ko5case as kc

# rank: (myi, myj, west, east, south, north, sw, nw, ne, se) on a 4 x 3 process grid
GRID_4X3 = {
    0: (1, 1, 3, 1, 8, 4, 11, 7, 5, 9),
    1: (2, 1, 0, 2, 9, 5, 8, 4, 6, 10),
    2: (3, 1, 1, 3, 10, 6, 9, 5, 7, 11),
    3: (4, 1, 2, 0, 11, 7, 10, 6, 4, 8),
    4: (1, 2, 7, 5, 0, 8, 3, 11, 9, 1),
    5: (2, 2, 4, 6, 1, 9, 0, 8, 10, 2),
    6: (3, 2, 5, 7, 2, 10, 1, 9, 11, 3),
    7: (4, 2, 6, 4, 3, 11, 2, 10, 8, 0),
    8: (1, 3, 11, 9, 4, 0, 7, 3, 1, 5),
    9: (2, 3, 8, 10, 5, 1, 4, 0, 2, 6),
    10: (3, 3, 9, 11, 6, 2, 5, 1, 3, 7),
    11: (4, 3, 10, 8, 7, 3, 6, 2, 0, 4),
}


def bound_lines(text):
    """The six "(1x,a19,5(4x,i5))" lines, the six "(1x,a20,5(4x,i5))" lines and the four
    surface-bound lines."""
    lines = text.splitlines()

    def block(first, n):
        k = next(i for i, l in enumerate(lines) if l.startswith(first))
        return lines[k:k + n]

    return (block(" ib,ibm,ibi,ibc,ibt=", 6), block(" ibp,itb,ipb,ibr,ibb=", 6),
            block(" ibl ", 4))


def row(label, *values):
    return " " + label + "".join("%9d" % v for v in values)


class TwelveProcesses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        text = kc.set_keys(kc.base_namelist(), nx=16, ny=12, nodex=4, nodey=3, ppnode=4,
                           procfiles=True)
        cls.r = kc.run("grid-4x3", 12, text)

    def print_file(self, rank):
        return self.r.file("proc%06d.print.out" % rank)

    def test_run_ends_normally(self):
        self.assertEqual(self.r.rc, 0, self.r)

    def test_each_print_file_shows_its_own_place_and_neighbours(self):
        for rank, (i, j, w, e, s, n, sw, nw, ne, se) in GRID_4X3.items():
            with self.subTest(rank=rank):
                lines = self.print_file(rank).splitlines()
                k = lines.index("  myi,myj= %d %d" % (i, j))
                self.assertEqual(lines[k + 1:k + 12], [
                    "", "  mywest  = %d" % w, "  myeast  = %d" % e, "  mysouth = %d" % s,
                    "  mynorth = %d" % n, "", "  mysw    = %d" % sw, "  mynw    = %d" % nw,
                    "  myne    = %d" % ne, "  myse    = %d" % se, ""])
                self.assertIn("  myid,mynode             =  %d %d" % (rank, rank // 4), lines)

    def test_only_node_masters_size_the_gather_buffers(self):
        for rank in range(12):
            with self.subTest(rank=rank):
                lines = self.print_file(rank).splitlines()
                master = rank % 4 == 0
                self.assertIn("  nodemaster,nodes,ppnode =  %d 3 4" % (rank - rank % 4), lines)
                self.assertIn("  d2i   =  %d" % (20 if master else 1), lines)
                self.assertIn("  d2jv  =  %d" % (13 if master else 1), lines)
                self.assertIn("  d3n   =  %d" % (12 if master else 1), lines)
                self.assertIn("  d3t   =  %d" % (5 if master else 1), lines)

    def test_moist_bound_lines_of_a_subdomain(self):
        # ni = nj = 4, nk = 10; moist, Kessler (no ice), TKE, a surface model
        b19, b20, bl = bound_lines(self.print_file(7))
        self.assertEqual(b19, [row("ib,ibm,ibi,ibc,ibt=", -2, -2, 1, -2, -2),
                               row("ie,iem,iei,iec,iet=", 7, 7, 1, 7, 7),
                               row("jb,jbm,jbi,jbc,jbt=", -2, -2, 1, -2, -2),
                               row("je,jem,jei,jec,jet=", 7, 7, 1, 7, 7),
                               row("kb,kbm,kbi,kbc,kbt=", 0, 0, 1, 0, 0),
                               row("ke,kem,kei,kec,ket=", 11, 11, 1, 12, 12)])
        self.assertEqual(bl, [row("ibl               =", -2), row("iel               =", 7),
                              row("jbl               =", -2), row("jel               =", 7)])
        lines = self.print_file(7).splitlines()
        self.assertIn("  cs3we   = 120", lines)
        # dissipative heating and the microphysical tendency take the two theta slots
        k = lines.index(row("ked               =", 11))
        self.assertEqual(lines[k + 1:k + 3], ["  td_diss   =  1", "  td_mptend =  2"])


class DryRun(unittest.TestCase):
    def test_dry_run_without_optional_features_has_placeholder_bounds(self):
        text = kc.set_keys(kc.base_namelist(), imoist=0, iturb=0, sfcmodel=0,
                           output_dissheat=0, output_mptend=0)
        r = kc.run("bounds-dry", 1, text)
        self.assertEqual(r.rc, 0, r)
        b19, b20, bl = bound_lines(r.out)
        self.assertEqual(b19, [row("ib,ibm,ibi,ibc,ibt=", -2, 1, 1, 1, 1),
                               row("ie,iem,iei,iec,iet=", 19, 1, 1, 1, 1),
                               row("jb,jbm,jbi,jbc,jbt=", -2, 1, 1, 1, 1),
                               row("je,jem,jei,jec,jet=", 19, 1, 1, 1, 1),
                               row("kb,kbm,kbi,kbc,kbt=", 0, 1, 1, 1, 1),
                               row("ke,kem,kei,kec,ket=", 11, 1, 1, 1, 1)])
        labels = ["ibp,itb,ipb,ibr,ibb=", "iep,ite,ipe,ier,ieb=", "jbp,jtb,jpb,jbr,jbb=",
                  "jep,jte,jpe,jer,jeb=", "kbp,ktb,kpb,kbr,kbb=", "kep,kte,kpe,ker,keb="]
        self.assertEqual(b20, [row(l, 1, 1, 1, 1, 1) for l in labels])
        self.assertEqual(bl, [row("%s               =" % n, 1) for n in ("ibl", "iel", "jbl", "jel")])
        self.assertFalse([l for l in r.lines if l.startswith(("  td_", "  qd_"))], r)
        self.assertEqual(r.count("  allocating diagnostic arrays:  ntdiag,nqdiag =  1 1"), 1, r)


if __name__ == "__main__":
    kc.main()
