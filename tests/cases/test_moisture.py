"""The moisture layout end to end: banners and the layout echo, and the runs it refuses."""
import unittest

import ko5case as kc

NSSL_GROUP = "\n &nssl2mom_params\n /\n"


def namelist(np=1, nssl=False, **keys):
    text = kc.set_keys(kc.base_namelist(), **keys)
    if np == 4:
        text = kc.set_keys(text, nodex=2, nodey=2)
    return text + NSSL_GROUP if nssl else text


def echo(values):
    """The layout echo and the rain-field count, as the print unit shows them."""
    names = ["iice", "idm", "idmplus", "numq", "nqv", "nqc", "nqr", "nqi", "nqs", "nqg",
             "nql1", "nql2", "nqs1", "nqs2", "nnc1", "nnc2", "nvl1", "nvl2", "nzl1", "nzl2",
             "nrain"]
    lines = [""]
    for name, v in zip(names, values):
        if name == "nrain":
            lines.append("")
        lines.append("%-10s= %d" % (name, v))
    return lines + [""]


def occurrences(lines, block):
    n = len(block)
    return sum(1 for i in range(len(lines) - n + 1) if lines[i:i + n] == block)


GODDARD = (["", "Calling CONSAT", "", "", "  ... using Goddard LFO microphysics scheme ... ",
            "         numq   =  6", "         ihail  =  1", ""]
           + echo([1, 0, 0, 6, 1, 2, 3, 4, 5, 6, 2, 3, 4, 6, 1, 1, 1, 1, 1, 1, 1]))
NSSL_HAIL = echo([1, 1, 1, 16, 1, 2, 3, 4, 5, 6, 2, 3, 4, 7, 8, 14, 15, 16, 1, 1, 1])


class Layout(unittest.TestCase):
    def test_scheme_banner_and_echo_once_on_the_print_unit(self):
        for np in (1, 4):
            with self.subTest(np=np):
                r = kc.run("goddard-%d" % np, np, namelist(np, ptype=2))
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(occurrences(r.lines, GODDARD), 1, r)
                self.assertEqual(r.count("numq      = 6"), 1, r)

    def test_every_print_file_holds_the_layout(self):
        r = kc.run("nssl-hail-procfiles", 4,
                   namelist(4, nssl=True, ptype=27, procfiles=True, timax=0.0))
        self.assertEqual(r.rc, 0, r)
        for rank in range(4):
            p = r.file("proc%06d.print.out" % rank).splitlines()
            self.assertEqual(occurrences(p, NSSL_HAIL), 1, (rank, p))
        self.assertFalse(any(l.startswith("numq      =") for l in r.lines), r)


class Refusals(unittest.TestCase):
    def assert_stopped(self, r):
        self.assertNotEqual(r.rc, 0, r)
        self.assertNotIn("Program terminated normally", r.out)
        self.assertFalse(any(l.startswith("numq      =") for l in r.lines), r)

    def test_unknown_scheme_is_reported_once(self):
        r = kc.run("ptype7", 4, namelist(4, ptype=7))
        self.assert_stopped(r)
        self.assertEqual(r.count("  Unrecognized value for ptype "), 1, r)
        self.assertEqual(r.count("  ptype =  7"), 1, r)
        self.assertIn("  ... stopping ko5 ... ", r.lines)

    def test_three_moment_scheme_is_refused_by_every_process(self):
        r = kc.run("ptype29", 4, namelist(4, nssl=True, ptype=29))
        self.assert_stopped(r)
        self.assertEqual(
            r.err.count("NSSL microphysics has not been compiled for 3-moment. Sorry."), 4, r)


if __name__ == "__main__":
    kc.main()
